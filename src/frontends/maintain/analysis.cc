#include "frontends/maintain/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <unordered_map>

#include "engine/consult.h"
#include "engine/query.h"
#include "retrieve/score.h"

namespace veltran::maintenance {

namespace {

using evaluation::outcome;

// Each stored case's place in the casebase.
using numbering = std::unordered_map<const caseinst*, caseno>;

numbering numbercases(const state& st) {
  numbering n;
  n.reserve(st.kb.casebase.size());
  for (std::size_t i = 0; i < st.kb.casebase.size(); ++i)
    n.emplace(st.kb.casebase[i].get(), static_cast<caseno>(i));
  return n;
}

}  // namespace

namespace {

std::string firstline(const std::string& message) { return message.substr(0, message.find('\n')); }

// Puts the first `keep` of order[1..] by ranksbefore (a total order, so
// that which of them come first does not depend on how they are sorted) in
// their places, in order; order[0] stays where it is.
void sortfirst(const std::vector<float>& scores, std::vector<std::size_t>& order,
               std::size_t keep) {
  const auto before = [&](std::size_t a, std::size_t b) { return ranksbefore(scores, a, b); };
  if (order.size() < 2 || keep < 2) return;
  const auto first = order.begin() + 1;
  const auto last = order.begin() + static_cast<std::ptrdiff_t>(keep);
  if (last < order.end()) std::nth_element(first, last, order.end(), before);
  std::sort(first, last, before);
}

// The order of the shell's ranking over scores in candidate order: the case
// retrieved first, then by score, equal scores in candidate order, a score
// that is not a number last.
std::vector<std::size_t> rankorder(const std::vector<float>& scores, std::size_t keep) {
  const std::size_t best = engine::bestcandidate(scores);
  std::vector<std::size_t> order;
  order.reserve(scores.size());
  order.push_back(best);
  for (std::size_t i = 0; i < scores.size(); ++i)
    if (i != best) order.push_back(i);
  keep = std::min(keep, order.size());
  sortfirst(scores, order, keep);
  order.resize(keep);
  return order;
}

// Scores query q's candidates, with q itself left out.
engine::scoredcandidates scorequery(state& own, const caseinst& c) {
  return engine::scorecandidates(own, engine::usercasefrom(own, c), &c, &c);
}

// One query: what it retrieves, its near set, its reachability set unless
// `deferred` (the tolerance is not known yet), and its ranking (in part)
// when the settings or a deferred reachability set need it.
void onequery(state& own, analysis& a, const numbering& number, caseno q, bool deferred,
              std::size_t ranked) {
  const caseinst& c = *own.kb.casebase[q];
  queryfacts& f = a.queries[q];
  const transientinterns scope;
  const engine::scoredcandidates r = scorequery(own, c);
  f.selfscore = r.selfscore;
  if (!r.error.empty()) {
    f.status = r.nocandidate ? outcome::nocandidate : outcome::failed;
    if (!r.nocandidate) f.message = firstline(r.error);
    return;
  }
  f.status = outcome::answered;
  const std::size_t best = engine::bestcandidate(r.scores);
  f.retrieved = number.at(r.cases[best]);
  f.score = r.scores[best];

  std::vector<caseno> of(r.cases.size());
  for (std::size_t i = 0; i < r.cases.size(); ++i) of[i] = number.at(r.cases[i]);
  if (f.selfscore > 0.0f) {
    // The share as the report gives it, so that a share of exactly X is
    // near (X times the self score may round above the score).
    const double self = static_cast<double>(f.selfscore);
    for (std::size_t i = 0; i < r.scores.size(); ++i)
      if (static_cast<double>(r.scores[i]) / self >= a.set.near)
        f.near.emplace_back(of[i], r.scores[i]);
    std::sort(f.near.begin(), f.near.end());
  }
  // The reachability set: the ranking up to its first wrong answer. Only
  // the right answers that rank before the best wrong one need ordering.
  if (!deferred && right(a, q, of[best])) {
    std::size_t enemy = r.scores.size();
    const auto before = [&](std::size_t x, std::size_t y) {
      if (x == best || y == best) return x == best && y != best;
      const float s = r.scores[x];
      const float t = r.scores[y];
      const bool snan = std::isnan(s);
      const bool tnan = std::isnan(t);
      if (snan || tnan) return snan != tnan ? tnan : x < y;
      if (s != t) return s > t;
      return x < y;
    };
    for (std::size_t i = 0; i < r.scores.size(); ++i)
      if (!right(a, q, of[i]) && (enemy == r.scores.size() || before(i, enemy))) enemy = i;
    std::vector<std::size_t> reach;
    for (std::size_t i = 0; i < r.scores.size(); ++i)
      if (right(a, q, of[i]) && (enemy == r.scores.size() || before(i, enemy))) reach.push_back(i);
    std::sort(reach.begin(), reach.end(), before);
    for (const std::size_t i : reach) f.reach.push_back(of[i]);
  }
  if (a.set.rankings || deferred) {
    const std::vector<std::size_t> order = rankorder(r.scores, ranked);
    f.complete = order.size() == r.scores.size();
    f.ranking.reserve(order.size());
    for (const std::size_t i : order) f.ranking.push_back(of[i]);
  }
}

// The query's ranking to `depth` cases (all of them when it has no more),
// scored once more. The order is total, so the ranking kept before is the
// start of the new one.
void deeperranking(state& own, analysis& a, caseno q, std::size_t depth) {
  queryfacts& f = a.queries[q];
  const transientinterns scope;
  const engine::scoredcandidates r = scorequery(own, *own.kb.casebase[q]);
  const std::vector<std::size_t> order = rankorder(r.scores, depth);
  f.ranking.clear();
  f.ranking.shrink_to_fit();
  f.ranking.reserve(order.size());
  for (const std::size_t k : order) f.ranking.push_back(a.number.at(r.cases[k]));
  f.complete = order.size() == r.scores.size();
}

void wholeranking(state& own, analysis& a, caseno q) {
  deeperranking(own, a, q, std::numeric_limits<std::size_t>::max());
}

// The reachability set from the ranking; false when the ranking kept ends
// before its first wrong answer.
bool reachfromranking(analysis& a, caseno q) {
  queryfacts& f = a.queries[q];
  f.reach.clear();
  for (const caseno c : f.ranking) {
    if (!right(a, q, c)) return true;
    f.reach.push_back(c);
  }
  if (f.complete) return true;
  f.reach.clear();
  return false;
}

}  // namespace

bool right(const analysis& a, caseno q, caseno c) {
  const evaluation::targetvalue& want = a.values[q];
  const evaluation::targetvalue& got = a.values[c];
  if (a.numeric)
    return got.type == NUMBERTYPE && std::fabs(got.number - want.number) <= a.tolerance;
  return got == want;
}

double loss(const analysis& a, caseno q, caseno c) {
  if (!a.numeric) return a.values[c] == a.values[q] ? 0.0 : 1.0;
  if (a.values[c].type != NUMBERTYPE) return 1e300;
  return std::fabs(a.values[c].number - a.values[q].number);
}

analysis analyse(state& st, const settings& set, bool progress) {
  analysis a;
  a.set = set;
  const std::size_t n = st.kb.casebase.size();
  a.values.reserve(n);
  a.queries.resize(n);
  bool anyquery = false;
  a.numeric = true;
  for (std::size_t i = 0; i < n; ++i) {
    a.values.push_back(evaluation::valueof(st, *st.kb.casebase[i], set.target));
    a.queries[i].query = a.values.back().present();
    if (a.queries[i].query) {
      anyquery = true;
      if (a.values.back().type != NUMBERTYPE) a.numeric = false;
    }
  }
  if (!anyquery) a.numeric = false;
  std::vector<caseno> queries;
  for (std::size_t i = 0; i < n; ++i)
    if (a.queries[i].query) queries.push_back(static_cast<caseno>(i));

  a.number = numbercases(st);
  const numbering& number = a.number;
  // Rankings are kept whole while they take little room.
  // Rankings for a reduction are kept whole while they take little room;
  // those only for the reachability sets, to their first RANKED cases.
  const std::size_t ranked = !set.rankings ? RANKED : set.depth > 0 ? set.depth : rankdepth(n);
  a.depth = ranked;
  // A number target's tolerance is known only once every query is
  // answered: the reachability sets then come from the rankings.
  const bool deferred = a.numeric && set.tolerance < 0;
  a.tolerance = set.tolerance < 0 ? 0.0 : set.tolerance;

  const auto summarize = [&] {
    std::vector<evaluation::queryresult> results;
    results.reserve(queries.size());
    for (const caseno q : queries) {
      const queryfacts& f = a.queries[q];
      evaluation::queryresult& r = results.emplace_back();
      r.status = f.status;
      r.query = st.kb.casebase[q]->name;
      r.actual = a.values[q];
      r.message = f.message;
      if (f.status == outcome::answered) {
        r.retrieved = st.kb.casebase[static_cast<std::size_t>(f.retrieved)]->name;
        r.predicted = a.values[static_cast<std::size_t>(f.retrieved)];
        r.score = f.score;
      }
    }
    a.loo = evaluation::summarize(set.target, results);
  };
  evaluation::progressbar bar(*st.io.err, queries.size(), progress);
  eachquery(st, queries.size(), set.threads, bar, [&](state& own, std::size_t i) {
    onequery(own, a, number, queries[i], deferred, ranked);
  });
  bar.finish();
  summarize();
  if (deferred) {
    a.tolerance = a.loo.scored ? a.loo.mae : 0.0;
    std::vector<caseno> longer;
    for (const caseno q : queries)
      if (a.queries[q].status == outcome::answered && !reachfromranking(a, q)) longer.push_back(q);
    evaluation::progressbar quiet(*st.io.err, longer.size(), false);
    eachquery(st, longer.size(), set.threads, quiet, [&](state& own, std::size_t i) {
      wholeranking(own, a, longer[i]);
      reachfromranking(a, longer[i]);
      // Only the start of the ranking is kept, as for every other query.
      queryfacts& f = a.queries[longer[i]];
      if (f.ranking.size() > ranked) {
        f.ranking.resize(ranked);
        f.ranking.shrink_to_fit();
        f.complete = false;
      }
    });
    if (!set.rankings) {
      for (queryfacts& f : a.queries) std::vector<caseno>().swap(f.ranking);
    }
  }
  return a;
}

std::size_t rankdepth(std::size_t n) {
  return std::max<std::size_t>(RANKED, (std::size_t{1} << 26) / std::max<std::size_t>(n, 1));
}

std::int64_t scanalive(const analysis& a, caseno q, const std::vector<char>& alive,
                       std::size_t& from) {
  const queryfacts& f = a.queries[q];
  if (f.status != outcome::answered) return -1;
  for (; from < f.ranking.size(); ++from)
    if (alive[f.ranking[from]]) return f.ranking[from];
  return f.complete ? -1 : RUNSOUT;
}

void aliveranking(state& own, analysis& a, caseno q, const std::vector<char>& alive, caseno also,
                  std::size_t depth) {
  queryfacts& f = a.queries[q];
  const transientinterns scope;
  const engine::scoredcandidates r = scorequery(own, *own.kb.casebase[q]);
  // The ranking's order restricted to the cases kept: the case retrieved
  // first when it is one of them, then the others by ranksbefore.
  const std::size_t best = engine::bestcandidate(r.scores);
  std::vector<std::size_t> order(1, best);
  bool bestkept = false;
  for (std::size_t i = 0; i < r.cases.size(); ++i) {
    const caseno c = a.number.at(r.cases[i]);
    if (!alive[c] && c != also) continue;
    if (i == best)
      bestkept = true;
    else
      order.push_back(i);
  }
  depth = std::max<std::size_t>(depth, 2);
  const std::size_t keep = std::min(depth + (bestkept ? 0 : 1), order.size());
  sortfirst(r.scores, order, keep);
  std::vector<caseno> ranking;
  ranking.reserve(keep);
  for (std::size_t k = bestkept ? 0 : 1; k < keep; ++k) ranking.push_back(a.number.at(r.cases[order[k]]));
  f.complete = keep == order.size();
  f.ranking = std::move(ranking);
}

bestkept firstkept(state& own, const analysis& a, caseno q, const std::vector<char>& kept,
                   caseno low, caseno high) {
  bestkept b;
  const transientinterns scope;
  const engine::scoredcandidates r = scorequery(own, *own.kb.casebase[q]);
  if (!r.error.empty()) return b;
  // The ranking's order: the case retrieved first, then by ranksbefore.
  const std::size_t best = engine::bestcandidate(r.scores);
  const auto before = [&](std::size_t x, std::size_t y) {
    if (x == best || y == best) return x == best && y != best;
    return ranksbefore(r.scores, x, y);
  };
  constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
  std::size_t first = NONE;
  std::vector<std::size_t> later;
  for (std::size_t i = 0; i < r.cases.size(); ++i) {
    const caseno c = a.number.at(r.cases[i]);
    if (kept[c]) {
      if (first == NONE || before(i, first)) first = i;
    } else if (c >= low && c < high) {
      later.push_back(i);
    }
  }
  if (first != NONE) {
    b.first = a.number.at(r.cases[first]);
    later.erase(std::remove_if(later.begin(), later.end(),
                               [&](std::size_t i) { return !before(i, first); }),
                later.end());
  }
  std::sort(later.begin(), later.end(), before);
  b.before.reserve(later.size());
  for (const std::size_t i : later) b.before.push_back(a.number.at(r.cases[i]));
  return b;
}

std::int64_t firstalive(state& st, analysis& a, caseno q, const std::vector<char>& alive,
                        std::size_t* from) {
  queryfacts& f = a.queries[q];
  if (f.status != outcome::answered) return -1;
  std::size_t i = from ? *from : 0;
  for (;;) {
    for (; i < f.ranking.size(); ++i) {
      if (alive[f.ranking[i]]) {
        if (from) *from = i;
        return f.ranking[i];
      }
    }
    if (f.complete) {
      if (from) *from = i;
      return -1;
    }
    // More of the ranking: the query scored once more, four times as deep (so
    // that a query is scored again only a few times, and a ranking takes
    // the room of what is used of it).
    deeperranking(st, a, q, std::max(RANKED, 4 * f.ranking.size()));
  }
}

namespace {

void keyof(std::string& key, const listitem* items);

// One value, list item or field value, as text: its type, then a number's
// bits (the two zeros alike), a list's items in brackets, or the text.
template <class value>
void keyofvalue(std::string& key, const value& v) {
  key += static_cast<char>('0' + v.type());
  switch (v.type()) {
    case NUMBERTYPE: {
      float x = v.number() == 0.0f ? 0.0f : v.number();
      char bits[sizeof x];
      std::memcpy(bits, &x, sizeof x);
      key.append(bits, sizeof bits);
      break;
    }
    case LISTTYPE:
      key += '[';
      keyof(key, v.list());
      key += ']';
      break;
    default:
      key += v.text().str();
      key += '\0';
  }
}

void keyof(std::string& key, const listitem* items) {
  for (const listitem* i = items; i; i = i->next.get()) keyofvalue(key, *i);
}

// The problem values of a case as its query is made of them, as one text:
// equal texts, equal problems.
std::string problemkey(const state& st, const caseinst& c) {
  const std::unique_ptr<caseinst> user = engine::usercasefrom(st, c);
  std::string key;
  for (const fieldval* v = user->problem.get(); v; v = v->next.get()) {
    key += v->name.str();
    key += '\0';
    keyofvalue(key, *v);
    key += '\x1e';
  }
  return key;
}

struct unionfind {
  std::vector<caseno> parent;
  explicit unionfind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  caseno root(caseno x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  void join(caseno x, caseno y) {
    x = root(x);
    y = root(y);
    if (x != y) parent[std::max(x, y)] = std::min(x, y);
  }
};

}  // namespace

findings find(state& st, const analysis& a) {
  findings f;
  const std::size_t n = a.queries.size();

  // Duplicates and conflicts: cases that hold the target, by their problems.
  std::vector<std::string> keys(n);
  std::map<std::string_view, std::vector<caseno>> byproblem;
  for (std::size_t i = 0; i < n; ++i) {
    if (!a.queries[i].query) continue;
    keys[i] = problemkey(st, *st.kb.casebase[i]);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (a.queries[i].query) byproblem[keys[i]].push_back(static_cast<caseno>(i));
  for (const auto& [key, group] : byproblem) {
    if (group.size() < 2) continue;
    bool differ = false;
    for (std::size_t k = 0; k < group.size(); ++k) {
      std::int64_t first = -1;
      for (std::size_t j = 0; j < k && first < 0; ++j)
        if (a.values[group[j]] == a.values[group[k]]) first = group[j];
      if (first >= 0)
        f.duplicates.emplace_back(group[k], static_cast<caseno>(first));
      if (!(a.values[group[k]] == a.values[group[0]])) differ = true;
    }
    if (differ) f.conflicts.push_back(group);
  }
  std::sort(f.duplicates.begin(), f.duplicates.end());
  std::sort(f.conflicts.begin(), f.conflicts.end());

  // Near duplicates: each in the other's near set, problems not equal.
  const auto nearscore = [&](caseno q, caseno c) -> const float* {
    const auto& near = a.queries[q].near;
    const auto at = std::lower_bound(near.begin(), near.end(), std::make_pair(c, -INFINITY));
    return at != near.end() && at->first == c ? &at->second : nullptr;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const auto q = static_cast<caseno>(i);
    for (const auto& [j, score] : a.queries[i].near) {
      if (j <= q) continue;
      const float* back = nearscore(j, q);
      if (!back) continue;
      if (keys[q] == keys[j]) continue;
      nearpair p;
      p.a = q;
      p.b = j;
      p.ab = static_cast<double>(score) / static_cast<double>(a.queries[q].selfscore);
      p.ba = static_cast<double>(*back) / static_cast<double>(a.queries[j].selfscore);
      f.nearduplicates.push_back(p);
    }
  }

  // Retrievals, and misleading cases.
  f.retrievals.assign(n, 0);
  std::vector<std::size_t> wrong(n, 0);
  for (std::size_t q = 0; q < n; ++q) {
    const queryfacts& qf = a.queries[q];
    if (!qf.query || qf.status != outcome::answered) continue;
    const auto c = static_cast<caseno>(qf.retrieved);
    ++f.retrievals[c];
    if (!right(a, static_cast<caseno>(q), c)) ++wrong[c];
  }
  for (std::size_t c = 0; c < n; ++c) {
    if (f.retrievals[c] == 0) ++f.neverretrieved;
    if (wrong[c] > 0 && 2 * wrong[c] > f.retrievals[c])
      f.misleading.push_back({static_cast<caseno>(c), f.retrievals[c], wrong[c]});
  }
  std::stable_sort(f.misleading.begin(), f.misleading.end(),
                   [](const misleader& x, const misleader& y) { return x.wrong > y.wrong; });

  // Coverage, pivotal and auxiliary cases, competence groups.
  std::vector<std::vector<caseno>> covered(n);
  for (std::size_t q = 0; q < n; ++q)
    for (const caseno c : a.queries[q].reach) covered[c].push_back(static_cast<caseno>(q));
  f.coverage.resize(n);
  f.pivotal.assign(n, 0);
  f.pivotalfor.assign(n, -1);
  f.auxiliary.assign(n, 0);
  f.auxiliaryto.assign(n, -1);
  for (std::size_t c = 0; c < n; ++c) f.coverage[c] = covered[c].size();
  for (std::size_t q = 0; q < n; ++q) {
    const std::vector<caseno>& reach = a.queries[q].reach;
    if (reach.size() == 1 && !f.pivotal[reach[0]]) {
      f.pivotal[reach[0]] = 1;
      f.pivotalfor[reach[0]] = static_cast<std::int64_t>(q);
    }
  }
  std::vector<std::vector<caseno>> sortedreach(n);
  for (std::size_t q = 0; q < n; ++q) {
    sortedreach[q] = a.queries[q].reach;
    std::sort(sortedreach[q].begin(), sortedreach[q].end());
  }
  for (std::size_t c = 0; c < n; ++c) {
    const std::vector<caseno>& cov = covered[c];
    if (cov.empty() || f.pivotal[c]) continue;
    // Another case in the reachability set of every query that c covers;
    // the smallest of those sets holds the only cases to try.
    caseno fewest = cov[0];
    for (const caseno q : cov)
      if (sortedreach[q].size() < sortedreach[fewest].size()) fewest = q;
    for (const caseno other : sortedreach[fewest]) {
      if (other == c) continue;
      bool all = true;
      for (const caseno q : cov) {
        if (!std::binary_search(sortedreach[q].begin(), sortedreach[q].end(), other)) {
          all = false;
          break;
        }
      }
      if (all) {
        f.auxiliary[c] = 1;
        f.auxiliaryto[c] = other;
        break;
      }
    }
  }
  for (std::size_t c = 0; c < n; ++c) {
    f.pivotals += f.pivotal[c] ? 1 : 0;
    f.auxiliaries += f.auxiliary[c] ? 1 : 0;
  }

  unionfind groups(n);
  for (std::size_t q = 0; q < n; ++q) {
    const std::vector<caseno>& reach = a.queries[q].reach;
    for (std::size_t k = 1; k < reach.size(); ++k) groups.join(reach[0], reach[k]);
  }
  std::map<caseno, std::vector<caseno>> members;
  for (std::size_t c = 0; c < n; ++c)
    if (!covered[c].empty()) members[groups.root(static_cast<caseno>(c))].push_back(static_cast<caseno>(c));
  f.groups = members.size();
  const std::vector<caseno>* largest = nullptr;
  const std::vector<caseno>* smallest = nullptr;
  for (const auto& [root, group] : members) {
    if (!largest || group.size() > largest->size()) largest = &group;
    if (!smallest || group.size() < smallest->size()) smallest = &group;
  }
  const auto covers = [&](const std::vector<caseno>& group) {
    std::vector<caseno> all;
    for (const caseno c : group) all.insert(all.end(), covered[c].begin(), covered[c].end());
    std::sort(all.begin(), all.end());
    return static_cast<std::size_t>(std::unique(all.begin(), all.end()) - all.begin());
  };
  if (largest) {
    f.largest = *largest;
    f.largestcovers = covers(*largest);
    f.smallest = *smallest;
    f.smallestcovers = covers(*smallest);
  }
  return f;
}

std::size_t named(const findings& f, const std::string& finding) {
  std::vector<caseno> cases;
  if (finding == "duplicates") {
    for (const auto& [c, first] : f.duplicates) cases.push_back(c);
  } else if (finding == "conflicts") {
    for (const auto& g : f.conflicts) cases.insert(cases.end(), g.begin(), g.end());
  } else if (finding == "nearduplicates") {
    for (const nearpair& p : f.nearduplicates) {
      cases.push_back(p.a);
      cases.push_back(p.b);
    }
  } else if (finding == "misleading") {
    for (const misleader& m : f.misleading) cases.push_back(m.c);
  }
  std::sort(cases.begin(), cases.end());
  return static_cast<std::size_t>(std::unique(cases.begin(), cases.end()) - cases.begin());
}

}  // namespace veltran::maintenance
