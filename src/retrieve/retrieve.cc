#include "retrieve/retrieve.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "check/lookups.h"
#include "dialogue/input.h"
#include "dialogue/lineeditor.h"
#include "kb/chains.h"
#include "kb/sharing.h"
#include "kb/table.h"
#include "print/printer.h"
#include "retrieve/score.h"

namespace veltran {

namespace {

// Equal sizes are the sign that the set is filled; a list copied from the index starts with an
// empty set and is filled here.
void ensuremembers(caselist& list) {
  if (list.members.size() == list.cases.size()) return;
  list.members.clear();
  list.members.reserve(list.cases.size());
  list.members.insert(list.cases.begin(), list.cases.end());
}

const indexdef* findindexdef(const state& st, const std::string& name) {
  for (const indexdef& d : st.kb.indexdefs) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// The result points into the index itself, so callers must copy or only read it; null means no
// entry has this value.
const std::deque<caseinst*>* entrycases(const indexdef& def, std::string_view value) {
  for (const indexnode& node : def.entries) {
    if (node.value == value) return &node.cases;
  }
  return nullptr;
}

indexset entryset(const indexdef& def, std::string_view value) {
  indexset set;
  for (const indexnode& node : def.entries) {
    if (node.value == value) {
      if (!node.cases.empty()) set.segments.push_back({&node, false});
      break;
    }
  }
  return set;
}

caselist entrycopy(const indexdef& def, std::string_view value) {
  caselist list;
  if (const auto* cases = entrycases(def, value)) list.cases = *cases;
  return list;
}

// mergecases of a set that is no longer needed: into an empty list it comes
// over whole, reversed, with its members.
void mergeset(caselist& list, caselist&& other) {
  // The reversal gives what pushing each case to the front would: 1, 2, 3 becomes 3, 2, 1. An
  // unfilled set cannot be taken over, hence the size check.
  if (list.cases.empty() && other.members.size() == other.cases.size()) {
    list.cases.assign(other.cases.rbegin(), other.cases.rend());
    list.members = std::move(other.members);
  } else {
    mergecases(list, other.cases);
  }
}

char upcase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

void retrievecase(state& st, int flag) {
  bool typed = flag == 0;
  do {
    const std::vector<indexconstraint> constraints =
        typed ? askconstraints(st) : constraintsfromusercase(st);
    findcandidates(st, constraints);
    if (st.cs.candidates.empty()) {
      say(st, "\n\nNo cases matched all index constraints...\n\n");
      typed = true;
    }
  } while (st.cs.candidates.empty());

  if (askweights(st)) {
    st.cs.retrievedcase = selectbestcase(st, *st.cs.usercase);
    if (st.io.explain) explainranking(st, rankcandidates(st, *st.cs.usercase, EXPLAINED, false));
  } else {
    st.cs.retrievedcase = nullptr;
    while (!st.cs.retrievedcase) st.cs.retrievedcase = browsecases(st, 0);
  }
}

std::vector<indexconstraint> constraintsfromusercase(const state& st) {
  std::vector<indexconstraint> constraints;
  const fieldval* problem = st.cs.usercase ? st.cs.usercase->problem.get() : nullptr;
  for (const indexdef& d : st.kb.indexdefs) {
    const fieldval* v = findfieldval(d.name, problem);
    if (v && v->type() == SYMBOLTYPE) constraints.push_back({d.name, v->text()});
  }
  return constraints;
}

std::vector<indexconstraint> askconstraints(state& st) {
  // Kept in the order typed; the list is handed out last one first.
  std::vector<indexconstraint> typed;
  std::string name;
  std::string value;
  for (;;) {
    say(st, "\n\n\nSpecify index constraints:\n\n");
    for (;;) {
      say(st, "Enter an index fieldname (or hit RETURN): ");
      {
        const completionscope words(st, [&st] { return indexfieldwords(st); });
        readline(st, name, INDEXBUF);
      }
      if (name.empty()) break;
      if (!isindexfield(st, name)) continue;
      const completionscope words(st, [&st, &name] { return indexvaluewords(st, name); });
      do {
        say(st, "Enter the value for the index field: ");
        readline(st, value, INDEXBUF);
      } while (!checkconstraintvalue(st, name, value));
      typed.push_back({name, value});
    }
    if (!typed.empty()) break;
  }
  std::reverse(typed.begin(), typed.end());
  return typed;
}

int checkconstraintvalue(state& st, const std::string& name, const std::string& value) {
  if (isabstraction(st, value)) return 1;
  const fielddef* def = findfielddef(name, st.kb.casedef);
  if (!def) {
    say(st, format("Fieldname %s not defined\n", name.c_str()));
    return 0;
  }
  if (std::find(def->symbols.begin(), def->symbols.end(), value) != def->symbols.end()) return 1;
  say(st, format("Enumeration symbol %s not defined\n", value.c_str()));
  return 0;
}

namespace {

// Whether the index of the field was made by buildindex (and kept by
// indexcase): then the entries of distinct values hold distinct cases, and
// each entry knows its cases' rows.
bool builtindex(const state& st, const std::string& field) {
  const indexdef* def = findindexdef(st, field);
  if (!def) return true;  // constraintset reports it
  return std::all_of(def->entries.begin(), def->entries.end(),
                     [](const indexnode& n) { return n.rows.size() == n.cases.size(); });
}

// The candidates by merging lists of cases, for an index made otherwise.
void mergedcandidates(state& st, const std::vector<indexconstraint>& constraints) {
  caselist first = constraintcases(st, constraints.front());
  std::vector<caseinst*> candidates(first.cases.begin(), first.cases.end());
  first = caselist{};
  for (std::size_t i = 1; i < constraints.size(); ++i) {
    caselist set = constraintcases(st, constraints[i]);
    ensuremembers(set);
    std::erase_if(candidates, [&](const caseinst* c) { return set.members.count(c) == 0; });
  }
  st.cs.candidates = std::move(candidates);
}

}  // namespace

void findcandidates(state& st, const std::vector<indexconstraint>& constraints) {
  st.cs.candidates.clear();
  st.cs.candidaterows.clear();
  if (constraints.empty()) return;
  for (const indexconstraint& c : constraints) {
    if (!builtindex(st, c.fieldname)) return mergedcandidates(st, constraints);
  }
  const indexset first = constraintset(st, constraints.front());
  const scoringtable* table = st.kb.table.get();
  bool rows = table != nullptr;
  std::size_t count = 0;
  for (const indexset::segment& s : first.segments) {
    count += s.node->cases.size();
    rows = rows && s.node->rows.size() == s.node->cases.size();
  }
  std::vector<caseinst*>& candidates = st.cs.candidates;
  std::vector<std::uint32_t>& candidaterows = st.cs.candidaterows;
  candidates.reserve(count);
  if (rows) candidaterows.reserve(count);
  // Copied in pieces of the entries, side by side where there are many
  // and the kept threads are free.
  constexpr std::size_t PIECE = 1u << 15;
  struct piece {
    const indexset::segment* segment;
    std::size_t from, to, at;  // within the entry's list; where it goes
  };
  std::vector<piece> pieces;
  for (std::size_t at = 0; const indexset::segment& s : first.segments) {
    const std::size_t n = s.node->cases.size();
    for (std::size_t from = 0; from < n; from += PIECE) {
      pieces.push_back({&s, from, std::min(n, from + PIECE), at});
      at += pieces.back().to - from;
    }
  }
  candidates.resize(count);
  if (rows) candidaterows.resize(count);
  const auto copy = [&](std::size_t i) {
    const piece& p = pieces[i];
    const indexnode& node = *p.segment->node;
    if (p.segment->reversed) {
      // Reversed: the entry's cases from its end; piece [from, to) of that order.
      std::copy(node.cases.rbegin() + static_cast<std::ptrdiff_t>(p.from),
                node.cases.rbegin() + static_cast<std::ptrdiff_t>(p.to),
                candidates.begin() + static_cast<std::ptrdiff_t>(p.at));
      if (rows)
        std::copy(node.rows.rbegin() + static_cast<std::ptrdiff_t>(p.from),
                  node.rows.rbegin() + static_cast<std::ptrdiff_t>(p.to),
                  candidaterows.begin() + static_cast<std::ptrdiff_t>(p.at));
    } else {
      std::copy(node.cases.begin() + static_cast<std::ptrdiff_t>(p.from),
                node.cases.begin() + static_cast<std::ptrdiff_t>(p.to),
                candidates.begin() + static_cast<std::ptrdiff_t>(p.at));
      if (rows)
        std::copy(node.rows.begin() + static_cast<std::ptrdiff_t>(p.from),
                  node.rows.begin() + static_cast<std::ptrdiff_t>(p.to),
                  candidaterows.begin() + static_cast<std::ptrdiff_t>(p.at));
    }
    return true;
  };
  if (pieces.size() < 2 || !inkeptthreads(pieces.size(), workthreads(), copy)) {
    for (std::size_t i = 0; i < pieces.size(); ++i) copy(i);
  }
  for (std::size_t i = 1; i < constraints.size() && !candidates.empty(); ++i) {
    const indexset set = constraintset(st, constraints[i]);
    bool setrows = rows;
    for (const indexset::segment& s : set.segments)
      setrows = setrows && s.node->rows.size() == s.node->cases.size();
    if (setrows) {
      // A bitmap over the table's rows.
      std::vector<std::uint64_t> in((table->rows() + 63) / 64);
      for (const indexset::segment& s : set.segments)
        for (const std::uint32_t r : s.node->rows)
          if (r < table->rows()) in[r >> 6] |= std::uint64_t{1} << (r & 63);
      std::size_t kept = 0;
      for (std::size_t k = 0; k < candidates.size(); ++k) {
        const std::uint32_t r = candidaterows[k];
        if (r < table->rows() && (in[r >> 6] >> (r & 63) & 1)) {
          candidates[kept] = candidates[k];
          candidaterows[kept] = r;
          ++kept;
        }
      }
      candidates.resize(kept);
      candidaterows.resize(kept);
    } else {
      std::unordered_set<const caseinst*> members;
      for (const indexset::segment& s : set.segments)
        members.insert(s.node->cases.begin(), s.node->cases.end());
      std::size_t kept = 0;
      for (std::size_t k = 0; k < candidates.size(); ++k) {
        if (!members.count(candidates[k])) continue;
        candidates[kept] = candidates[k];
        if (rows) candidaterows[kept] = candidaterows[k];
        ++kept;
      }
      candidates.resize(kept);
      if (rows) candidaterows.resize(kept);
    }
  }
  if (!rows) candidaterows.clear();
}

// The cases of an abstraction constraint, over any kind of set: `entry(v)`
// is the set of the index entry of value v (its cases, or a run of entries),
// `add(set, v)` adds that entry to a set, `merge(into, from)` adds a whole set
// in front. The walk is the same for every kind, so that the candidates come
// in the same order whichever is used.
template <typename Set, typename Entry, typename Add, typename Merge>
Set expandabstraction(state& st, const std::string& value, Set result, Entry entry, Add add,
                      Merge merge) {
  // The abstraction definitions of each name, in definition order.
  std::unordered_map<std::string_view, std::vector<const moddef*>> definitions;
  for (const moddef& m : st.kb.moddefs) {
    if (m.type == SYMBOLTYPE) definitions[m.absname].push_back(&m);
  }
  const auto top = definitions.find(value);
  if (top == definitions.end()) return result;

  // An abstraction being expanded: its own result (its index entry's cases
  // first), and the set that the members of its current definition add to.
  struct expansion {
    const std::vector<const moddef*>* definitions;
    std::size_t definition = 0;
    std::size_t member = 0;
    Set result;
    Set set;
  };
  // Expanded once each: an abstraction met again is either an ancestor (a
  // cycle) or was expanded under an earlier member, whose cases are then
  // already in the set of the nearest abstraction that both lie under, where
  // expanding it again would add nothing.
  std::unordered_set<std::string_view> expanded{value};
  std::vector<expansion> pending;
  pending.push_back({&top->second, 0, 0, std::move(result), {}});
  for (;;) {
    expansion& e = pending.back();
    if (e.definition < e.definitions->size()) {
      const moddef& d = *(*e.definitions)[e.definition];
      if (e.member < d.symbols.size()) {
        const std::string& member = d.symbols[e.member++];
        const auto found = definitions.find(member);
        if (found == definitions.end()) {
          add(e.set, member);
        } else if (expanded.insert(member).second) {
          pending.push_back({&found->second, 0, 0, entry(member), {}});  // e dangles
        }
        continue;
      }
      merge(e.result, std::move(e.set));
      e.set = Set{};
      ++e.definition;
      e.member = 0;
      continue;
    }
    Set done = std::move(e.result);
    pending.pop_back();
    if (pending.empty()) return done;
    merge(pending.back().set, std::move(done));
  }
}

indexset constraintset(state& st, const indexconstraint& constraint) {
  const indexdef* def = findindexdef(st, constraint.fieldname);
  if (!def) fatal(st, format("Huh? - field %s should be indexed\n", constraint.fieldname.c_str()));
  indexset result = entryset(*def, constraint.value);
  if (!isabstraction(st, constraint.value)) return result;
  // The entries of distinct values hold distinct cases, so a list made by
  // merging is a run of entries, each in order or reversed, and a case is in
  // it exactly when its entry is.
  return expandabstraction(
      st, constraint.value, std::move(result),
      [&](const std::string& v) { return entryset(*def, v); },
      [&](indexset& set, const std::string& v) { set.merge(entryset(*def, v)); },
      [](indexset& into, indexset&& from) { into.merge(from); });
}

void indexset::merge(const indexset& other) {
  // The entries gained, reversed, go in front: each in the other direction.
  std::vector<segment> gained;
  for (auto s = other.segments.rbegin(); s != other.segments.rend(); ++s) {
    if (std::find_if(segments.begin(), segments.end(),
                     [&](const segment& t) { return t.node == s->node; }) != segments.end())
      continue;
    gained.push_back({s->node, !s->reversed});
  }
  segments.insert(segments.begin(), gained.begin(), gained.end());
}

caselist constraintcases(state& st, const indexconstraint& constraint) {
  const indexdef* def = findindexdef(st, constraint.fieldname);
  if (!def) fatal(st, format("Huh? - field %s should be indexed\n", constraint.fieldname.c_str()));
  caselist result = entrycopy(*def, constraint.value);
  if (!isabstraction(st, constraint.value)) return result;
  return expandabstraction(
      st, constraint.value, std::move(result),
      [&](const std::string& v) { return entrycopy(*def, v); },
      [&](caselist& set, const std::string& v) {
        if (const auto* cases = entrycases(*def, v)) mergecases(set, *cases);
      },
      [](caselist& into, caselist&& from) { mergeset(into, std::move(from)); });
}

// `other` must not be the list's own deque, as pushing to the front would invalidate the
// iteration.
void mergecases(caselist& list, const std::deque<caseinst*>& other) {
  ensuremembers(list);
  list.members.reserve(list.members.size() + other.size());
  for (caseinst* c : other) {
    if (list.members.insert(c).second) list.cases.push_front(c);
  }
}

void deletecaseptr(state& st, std::size_t position) {
  std::vector<caseinst*>& candidates = st.cs.candidates;
  if (candidates.empty()) fatal(st, "Huh? - deleting from null case pointer list\n");
  if (position >= candidates.size())
    fatal(st, "Huh? - deleting non-existant pointer from case pointer list\n");
  // Later candidates move down one position, so positions a caller saved beyond this one go stale.
  candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(position));
}

caseinst* browsecases(state& st, std::size_t first) {
  const std::vector<caseinst*>& candidates = st.cs.candidates;
  if (first >= candidates.size()) return nullptr;
  // Going forward and back is a walk along the list: `shown` is the case on
  // the screen, and going back from `first` ends the walk.
  std::size_t shown = first;
  std::string answer;
  for (;;) {
    say(st, "\n\n\n");
    st.io.casestream = st.io.out;
    printcase(st, candidates[shown]);
    say(st, "\n\n");
    const bool hasnext = shown + 1 < candidates.size();
    char choice = 0;
    const completionscope words(st, [hasnext] { return browsewords(hasnext); });
    for (;;) {
      say(st, "S = Select the displayed case\nB = Go Back to previous case\n");
      if (hasnext) say(st, "N = look at Next case\n");
      say(st, "\nEnter choice: ");
      readline(st, answer, BROWSEBUF);
      choice = answer.empty() ? 0 : upcase(answer[0]);
      if (choice == 'S' || choice == 'B' || (choice == 'N' && hasnext)) break;
    }
    if (choice == 'S') return candidates[shown];
    if (choice == 'B') {
      if (shown == first) return nullptr;
      --shown;
    } else {
      ++shown;
    }
  }
}

}  // namespace veltran
