#include "frontends/maintain/reduce.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>

#include "engine/query.h"
#include "frontends/frontend.h"
#include "kb/sharing.h"
#include "reader/lexer.h"

namespace veltran::maintenance {

const std::vector<method> METHODS = {
    {"competence", "competence-guided deletion (the default)"},
    {"cnn", "condensed nearest neighbour, Hart 1968"},
    {"wilson", "Wilson editing, k = 3, Wilson 1972"},
};

bool layout(std::string_view text, const state& st, filelayout& out) {
  out = filelayout{};
  // The lexer may look a little past the end of its text.
  std::string padded(text);
  padded.append(64, '\0');
  const std::string_view view(padded.data(), text.size());
  std::istringstream in;
  std::ostringstream sink, errors;
  state scratch(in, sink, errors);
  struct start {
    std::size_t begin = 0;  // the `case` keyword
    std::size_t after = 0;  // the end of the token before it
    bool first = false;     // no token stands before it
    long line = 0;
  };
  std::vector<start> starts;
  std::vector<std::string_view> names;
  try {
    lexer lex(scratch, view);
    int before = tok::END, beforethat = tok::END;
    std::size_t lastend = 0;
    bool any = false;
    start next;
    for (token t = lex.next(); t.code != tok::END; t = lex.next()) {
      if (t.code == tok::INSTANCE && before == tok::CASE) starts.push_back(next);
      if (t.code == tok::IDENT && before == tok::INSTANCE && beforethat == tok::CASE)
        names.push_back(t.text);
      if (t.code == tok::CASE) {
        next.begin = static_cast<std::size_t>(tokenstart(t) - view.data());
        next.after = lastend;
        next.first = !any;
        next.line = lex.lineno();
      }
      beforethat = before;
      before = t.code;
      any = true;
      lastend = static_cast<std::size_t>(t.text.data() + t.text.size() - view.data()) +
                (t.code == tok::STRING ? 1 : 0);
    }
  } catch (const exit_request&) {
    return false;
  }
  // The names, as a check that these are the casebase's cases.
  if (starts.size() != st.kb.casebase.size() || names.size() != starts.size()) return false;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] != st.kb.casebase[i]->name) return false;
  for (const start& s : starts) {
    // Only blanks and comments stand between the token before and the
    // case: the lines after the one that token ends on go with the case.
    std::size_t b = s.begin;
    const std::size_t newline = text.find('\n', s.after);
    if (s.first)
      b = 0;
    else if (newline != std::string_view::npos && newline < s.begin)
      b = newline + 1;
    out.cases.push_back({b, 0, s.line});
  }
  for (std::size_t i = 0; i < out.cases.size(); ++i)
    out.cases[i].end = i + 1 < out.cases.size() ? out.cases[i + 1].begin : text.size();
  out.headend = out.cases.empty() ? text.size() : out.cases.front().begin;
  return true;
}

namespace {

using evaluation::outcome;

constexpr double NOANSWER = std::numeric_limits<double>::infinity();

// The rescoring of queries on the kept threads (inpool), each thread with a
// state of its own over the casebase's knowledge base; the caller's thread
// takes part. What work(own, i) does with i must not depend on which thread
// runs it.
class rescorers {
 public:
  rescorers(state& st, unsigned threads) {
    for (unsigned w = 0; w < std::max(1u, threads); ++w)
      states.push_back(std::make_unique<engine::querystate>(st.kb));
  }

  // work(own, i) for each i below count; returns when all are done. The
  // first fault is thrown again here.
  void run(std::size_t count, const std::function<void(state&, std::size_t)>& work) {
    if (states.size() == 1 || count <= 1) {
      for (std::size_t i = 0; i < count; ++i) work(states[0]->st, i);
      return;
    }
    std::atomic<std::size_t> next{0};
    inpool(states.size(), static_cast<unsigned>(states.size()), [&](std::size_t w) {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) work(states[w]->st, i);
      return true;
    });
  }

 private:
  std::vector<std::unique_ptr<engine::querystate>> states;
};

std::vector<char> alivequeries(const analysis& a) {
  std::vector<char> keep(a.queries.size(), 0);
  for (std::size_t i = 0; i < keep.size(); ++i) keep[i] = 1;
  return keep;
}

}  // namespace

std::vector<char> competenceguided(state& st, analysis& a, const findings& f) {
  const std::size_t n = a.queries.size();
  std::vector<char> alive = alivequeries(a);
  for (const auto& [dup, first] : f.duplicates) alive[dup] = 0;
  // A case once gone never comes back (a case tried and kept was alive
  // before it): a query scored again keeps in its ranking only the cases
  // still alive and the one tried, its answer first, so that its ranking
  // takes little room however deep the deletions take it. The queries
  // scored again for one case stand side by side on the threads; each new
  // answer depends on the alive cases only, not on when it is found.
  const std::size_t depth = a.depth;
  rescorers threads(st, a.set.threads);
  constexpr caseno NOCASE = std::numeric_limits<caseno>::max();

  // The answers with the duplicates dropped are the ones not to get worse.
  std::vector<std::int64_t> answer(n, -1);
  std::vector<std::size_t> at(n, 0);
  std::vector<double> reference(n, NOANSWER);
  std::vector<std::vector<caseno>> answering(n);
  std::vector<caseno> rescore;
  for (std::size_t q = 0; q < n; ++q) {
    if (!a.queries[q].query || a.queries[q].status != outcome::answered) continue;
    answer[q] = scanalive(a, static_cast<caseno>(q), alive, at[q]);
    if (answer[q] == RUNSOUT) rescore.push_back(static_cast<caseno>(q));
  }
  threads.run(rescore.size(), [&](state& own, std::size_t i) {
    const caseno q = rescore[i];
    aliveranking(own, a, q, alive, NOCASE, depth);
    at[q] = 0;
    answer[q] = scanalive(a, q, alive, at[q]);
  });
  for (std::size_t q = 0; q < n; ++q) {
    if (answer[q] < 0) continue;
    reference[q] = loss(a, static_cast<caseno>(q), static_cast<caseno>(answer[q]));
    answering[static_cast<std::size_t>(answer[q])].push_back(static_cast<caseno>(q));
  }

  std::vector<caseno> order;
  for (std::size_t c = 0; c < n; ++c)
    if (alive[c]) order.push_back(static_cast<caseno>(c));
  std::stable_sort(order.begin(), order.end(), [&](caseno x, caseno y) {
    if (f.coverage[x] != f.coverage[y]) return f.coverage[x] < f.coverage[y];
    const std::size_t rx = a.queries[x].reach.size();
    const std::size_t ry = a.queries[y].reach.size();
    if (rx != ry) return rx > ry;
    return x > y;
  });

  struct move {
    caseno q;
    std::int64_t to;
    std::size_t at;
  };
  std::vector<move> moves;
  std::vector<std::size_t> later;  // the moves whose query's ranking ran out
  for (bool changed = true; changed;) {
    changed = false;
    for (const caseno c : order) {
      if (!alive[c]) continue;
      alive[c] = 0;
      moves.clear();
      later.clear();
      bool worse = false;
      for (const caseno q : answering[c]) {
        if (answer[q] != c) continue;  // moved on since
        std::size_t from = at[q];
        const std::int64_t to = scanalive(a, q, alive, from);
        if (to == RUNSOUT) {
          later.push_back(moves.size());
          moves.push_back({q, to, 0});
          continue;
        }
        if (to < 0 || loss(a, q, static_cast<caseno>(to)) > reference[q]) {
          worse = true;
          break;
        }
        moves.push_back({q, to, from});
      }
      if (!worse && !later.empty()) {
        threads.run(later.size(), [&](state& own, std::size_t i) {
          move& m = moves[later[i]];
          aliveranking(own, a, m.q, alive, c, depth);
          // c, the answer so far, stands first: every case before it in
          // the ranking was gone already.
          const std::vector<caseno>& ranking = a.queries[m.q].ranking;
          at[m.q] = static_cast<std::size_t>(std::find(ranking.begin(), ranking.end(), c) -
                                             ranking.begin());
          m.at = at[m.q];
          m.to = scanalive(a, m.q, alive, m.at);
        });
        for (const std::size_t k : later) {
          const move& m = moves[k];
          if (m.to < 0 || loss(a, m.q, static_cast<caseno>(m.to)) > reference[m.q]) {
            worse = true;
            break;
          }
        }
      }
      if (worse) {
        alive[c] = 1;
        continue;
      }
      for (const move& m : moves) {
        answer[m.q] = m.to;
        at[m.q] = m.at;
        answering[static_cast<std::size_t>(m.to)].push_back(m.q);
      }
      std::vector<caseno>().swap(answering[c]);
      changed = true;
    }
  }
  return alive;
}

std::vector<char> condensed(state& st, analysis& a) {
  const std::size_t n = a.queries.size();
  std::vector<char> kept(n, 0);
  // The cases kept only grow, so a query's answer only moves up its
  // ranking: the start of the ranking kept is looked at first, and a query
  // whose start holds no kept case is scored once more for its best kept
  // case, its ranking kept as it was (so the room it takes never grows).
  // The queries of a stretch in file order that need it are scored side by
  // side on the threads, for the cases kept when the stretch starts; of the
  // cases kept during the stretch, only its own queries can be among them,
  // and each score says which of those would come first.
  rescorers threads(st, a.set.threads);
  const std::size_t want = 32 * std::max(1u, a.set.threads);
  constexpr std::size_t STRETCH = 4096;
  std::vector<caseno> scored;
  std::vector<bestkept> guesses;
  for (bool added = true; added;) {
    added = false;
    for (std::size_t start = 0; start < n;) {
      // The stretch: up to STRETCH queries, or `want` of them to score.
      scored.clear();
      std::size_t end = start;
      for (; end < n && end - start < STRETCH && scored.size() < want; ++end) {
        const queryfacts& f = a.queries[end];
        if (!f.query || kept[end] || f.status != outcome::answered) continue;
        std::size_t from = 0;
        if (scanalive(a, static_cast<caseno>(end), kept, from) == RUNSOUT)
          scored.push_back(static_cast<caseno>(end));
      }
      guesses.assign(scored.size(), bestkept{});
      threads.run(scored.size(), [&](state& own, std::size_t i) {
        guesses[i] = firstkept(own, a, scored[i], kept, static_cast<caseno>(start),
                               static_cast<caseno>(end));
      });
      std::size_t next = 0;
      for (std::size_t q = start; q < end; ++q) {
        const queryfacts& f = a.queries[q];
        if (!f.query || kept[q]) continue;
        if (f.status != outcome::answered) {
          // No other case could answer it: only itself makes it known.
          if (f.status == outcome::nocandidate) kept[q] = 1;
          continue;
        }
        std::int64_t c = -1;
        if (next < scored.size() && scored[next] == q) {
          const bestkept& g = guesses[next++];
          c = g.first;
          for (const caseno b : g.before) {
            if (kept[b]) {
              c = b;
              break;
            }
          }
        } else {
          std::size_t from = 0;
          c = scanalive(a, static_cast<caseno>(q), kept, from);
        }
        if (c < 0 || !right(a, static_cast<caseno>(q), static_cast<caseno>(c))) {
          kept[q] = 1;
          added = true;
        }
      }
      start = end;
    }
  }
  return kept;
}

std::vector<char> wilson(state& st, analysis& a) {
  const std::size_t n = a.queries.size();
  std::vector<char> kept = alivequeries(a);
  const std::vector<char> all = kept;
  for (std::size_t q = 0; q < n; ++q) {
    const queryfacts& f = a.queries[q];
    if (!f.query || f.status != outcome::answered) continue;
    std::size_t from = 0;
    std::size_t wrong = 0;
    std::size_t seen = 0;
    while (seen < 3) {
      const std::int64_t c = firstalive(st, a, static_cast<caseno>(q), all, &from);
      if (c < 0) break;
      ++seen;
      if (!right(a, static_cast<caseno>(q), static_cast<caseno>(c))) ++wrong;
      ++from;
    }
    if (2 * wrong > seen) kept[q] = 0;
  }
  return kept;
}

std::vector<char> reduce(state& st, analysis& a, const findings& f, const std::string& name) {
  std::vector<char> kept = name == "cnn"      ? condensed(st, a)
                           : name == "wilson" ? wilson(st, a)
                                              : competenceguided(st, a, f);
  // A case file holds at least one case: when a method keeps none (a
  // single case, or cases that all answer each other wrongly), the first
  // case that holds the target stays, so that the file written loads.
  if (std::find(kept.begin(), kept.end(), 1) == kept.end()) {
    for (std::size_t c = 0; c < kept.size(); ++c) {
      if (a.queries[c].query) {
        kept[c] = 1;
        break;
      }
    }
  }
  return kept;
}

namespace {

std::string temporaryname(const std::string& out) {
  const std::filesystem::path target(out);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string hidden = ".";
  hidden += target.filename().string();
  hidden += ".XXXXXX";
  return (dir / hidden).string();
}

}  // namespace

std::string writable(const std::string& out) {
  std::error_code error;
  if (std::filesystem::is_directory(out, error)) return "cannot write " + out + ": a folder";
  std::string pattern = temporaryname(out);
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return "cannot write " + out + ": " + std::strerror(errno);
  ::close(fd);
  ::unlink(pattern.c_str());
  return "";
}

std::string writereduced(const std::string& out, std::string_view text, const filelayout& l,
                         const std::vector<char>& kept) {
  std::string pattern = temporaryname(out);
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return "cannot write " + out + ": " + std::strerror(errno);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  std::string body(text.substr(0, l.headend));
  for (std::size_t i = 0; i < l.cases.size(); ++i)
    if (kept[i]) body.append(text.substr(l.cases[i].begin, l.cases[i].end - l.cases[i].begin));
  const char* p = body.data();
  std::size_t left = body.size();
  std::string fault;
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      fault = std::strerror(errno);
      break;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  if (fault.empty() && ::fsync(fd) != 0) fault = std::strerror(errno);
  if (::close(fd) != 0 && fault.empty()) fault = std::strerror(errno);
  if (fault.empty() && std::rename(pattern.c_str(), out.c_str()) != 0) fault = std::strerror(errno);
  if (!fault.empty()) {
    ::unlink(pattern.c_str());
    return "cannot write " + out + ": " + fault;
  }
  return "";
}

evaluation::summary measure(state& st, const analysis& a, const std::string& file,
                            std::size_t& cases, bool progress) {
  state reduced(*st.io.in, *st.io.out, *st.io.err);
  frontends::loadquietly(reduced, file);
  cases = reduced.kb.casebase.size();
  std::unordered_map<std::string, const caseinst*> byname;
  for (const auto& c : reduced.kb.casebase) byname.emplace(c->name, c.get());
  std::vector<const caseinst*> queries;
  std::vector<const caseinst*> own;
  for (std::size_t i = 0; i < a.queries.size(); ++i) {
    if (!a.queries[i].query) continue;
    queries.push_back(st.kb.casebase[i].get());
    const auto at = byname.find(st.kb.casebase[i]->name);
    own.push_back(at == byname.end() ? nullptr : at->second);
  }
  std::vector<evaluation::queryresult> results(queries.size());
  evaluation::progressbar bar(*st.io.err, queries.size(), progress);
  eachquery(reduced, queries.size(), a.set.threads, bar, [&](state& s, std::size_t i) {
    results[i] = evaluation::runquery(s, *queries[i], own[i], a.set.target, false);
  });
  bar.finish();
  return evaluation::summarize(a.set.target, results);
}

}  // namespace veltran::maintenance
