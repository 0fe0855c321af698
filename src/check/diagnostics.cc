#include "check/diagnostics.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>
#include <unordered_map>
#include <unordered_set>

#include "check/casenames.h"
#include "check/fieldlookup.h"
#include "check/inparts.h"
#include "check/lookups.h"
#include "kb/sharing.h"

namespace veltran {

namespace {

// Gives the word put before "field" in a message, while withtype() gives the phrase for the value,
// as in "a number field changed to a string".
const char* typeword(short type) {
  switch (type) {
    case STRINGTYPE:
      return "string";
    case NUMBERTYPE:
      return "number";
    case SYMBOLTYPE:
      return "symbol";
    case LISTTYPE:
      return "list";
    default:
      return "untyped";
  }
}

const char* withtype(short type) {
  switch (type) {
    case STRINGTYPE:
      return "a string";
    case NUMBERTYPE:
      return "a number";
    case SYMBOLTYPE:
      return "a symbol";
    case LISTTYPE:
      return "a list";
    default:
      return "no value";
  }
}

// Edit distance with transpositions (two letters swapped cost one edit).
std::size_t distance(std::string_view a, std::string_view b) {
  // Only three rows of the table are kept: `before` is row i-2, `previous` is row i-1 and
  // `current` is row i. The oldest one is needed for the swapped letters alone.
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::vector<std::size_t> before(m + 1), previous(m + 1), current(m + 1);
  // Turning an empty prefix of `a` into j letters of `b` costs j insertions. With an empty `a` the
  // loop below does not run and this row already holds the answer, m.
  for (std::size_t j = 0; j <= m; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      // Two neighbouring letters that are swapped continue from the state before both of them. For
      // "form" and "from" at i = 3, j = 3 this takes before[1] + 1 = 0 + 1 = 1, where the plain
      // steps would give 2. The guards on i and j keep the indices i-2 and j-2 in range.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    // Rotates the rows without copying: the finished row ends up in `previous`, the one before it
    // in `before`, and the oldest storage becomes `current`, to be overwritten. That is why the
    // result is read from `previous` after the loop.
    before.swap(previous);
    previous.swap(current);
  }
  return previous[m];
}

// Values already checked in a case without local definitions: whether such a
// value passes, and what it uses, depends on its field name, its type and its
// text alone, and a casebase repeats a few of them by the million. (A
// direct-mapped table: a value that finds its slot taken is checked again.)
class seenvalues {
 public:
  bool holds(const fieldval& v, bool problem) const {
    const entry& e = entries_[slotof(v, problem)];
    return e.used && e.name == v.name.id() && e.text == v.text().id() && e.type == v.type() &&
           e.problem == problem;
  }
  void add(const fieldval& v, bool problem) {
    entries_[slotof(v, problem)] = entry{v.name.id(), v.text().id(), v.type(), problem, true};
  }

 private:
  struct entry {
    std::uint32_t name = 0;
    std::uint32_t text = 0;
    short type = 0;
    bool problem = false;
    bool used = false;
  };
  static constexpr std::size_t SIZE = 4096;
  static std::size_t slotof(const fieldval& v, bool problem) {
    const std::uint64_t key =
        (static_cast<std::uint64_t>(v.name.id()) << 32 | v.text().id()) ^
        (static_cast<std::uint64_t>(static_cast<unsigned short>(v.type())) << 1) ^
        (problem ? 1u : 0u);
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 52) & (SIZE - 1);
  }
  std::vector<entry> entries_ = std::vector<entry>(SIZE);
};

// A test, as far as the self-contradiction of a condition goes.
struct conjunct {
  const testnode* test;
  // Set from the condition tree by contradictions(). The entries that test() makes carry false
  // here whatever stands around the test, as rules() takes only their places.
  bool negated;
  std::uint32_t at;  // the tested value's place
};

}  // namespace

// Returns the closest candidate within the limit, or an empty string if there is none. Names of up
// to 4 letters allow one edit, longer ones two. Among equally close candidates the first wins, so
// the order of the list matters.
std::string nearestname(std::string_view name, const std::vector<std::string_view>& candidates) {
  const std::size_t limit = name.size() <= 4 ? 1 : 2;
  std::size_t best = limit + 1;
  std::string_view found;
  for (std::string_view c : candidates) {
    if (c == name) continue;
    const std::size_t longer = std::max(c.size(), name.size());
    const std::size_t shorter = std::min(c.size(), name.size());
    // The distance is at least the difference in length, so such a candidate cannot come within
    // the limit and the table need not be computed.
    if (longer - shorter > limit) continue;
    const std::size_t d = distance(name, c);
    // The second condition demands fewer edits than the shorter name has letters. Otherwise "a"
    // would be offered for "b", at distance 1, although they have nothing in common. It also means
    // that an empty name gets no suggestion.
    if (d < best && d < shorter) {
      best = d;
      found = c;
    }
  }
  return std::string(found);
}

namespace {

// Good for a single run(): the result is moved out at the end and the cursor is not reset. It
// keeps references, pointers and string views into the knowledge base and the trace, so both must
// outlive it and stay unchanged while it works.
class checker {
 public:
  checker(const state& st, const readtrace& trace)
      : st_(st), kb_(st.kb), trace_(trace), syntaxok_(trace.faults.empty()) {}

  diagnosis run();

 private:
  // The next mark of the trace; the walk below meets the records in the
  // order in which the reader wrote their marks.
  std::uint32_t next() {
    // The cursor moves on even past the end, where 0 stands in for the place. run() can thus
    // compare the final count with the number of marks and notice a walk that took too many.
    const std::size_t at = pos_++;
    return at < trace_.marks.size() ? trace_.marks[at] : 0;
  }

  // The reference points into a growing vector and holds only until the next item is added, so a
  // note has to be attached at once, as in note(error(...), ...).
  diagnostic& add(severity kind, std::uint32_t at, std::string text) {
    out_.items.push_back({at, kind, std::move(text), {}});
    return out_.items.back();
  }
  diagnostic& error(std::uint32_t at, std::string text) {
    return add(severity::error, at, std::move(text));
  }
  diagnostic& warning(std::uint32_t at, std::string text) {
    return add(severity::warning, at, std::move(text));
  }
  // A note goes into its diagnostic and not into the main list. It is therefore neither sorted nor
  // counted on its own and stays with the message it explains.
  static void note(diagnostic& d, std::uint32_t at, std::string text) {
    d.notes.push_back({at, severity::note, std::move(text), {}});
  }
  // An empty name gives an empty text, so callers can append the result without testing whether a
  // suggestion was found.
  static std::string hint(const std::string& nearest) {
    return nearest.empty() ? std::string() : "; did you mean '" + nearest + "'?";
  }

  const fielddef* globaldef(std::string_view name) const {
    const auto it = globals_.find(name);
    return it != globals_.end() ? it->second : nullptr;
  }
  // A local definition hides a global one of the same name. A null case, as passed for the rules
  // outside cases, looks at the global definitions alone.
  const fielddef* definition(std::string_view name, const caseinst* c) const {
    if (c != nullptr) {
      if (const fielddef* d = findlocaldef(name, c->localdefs)) return d;
    }
    return globaldef(name);
  }
  // The set is filled before the walk starts, so a symbol may name an abstraction whatever their
  // order in the text.
  bool abstraction(const std::string& name) const { return abstractions_.count(name) != 0; }
  // The index comes from the distance to the start of the definitions, which works because
  // globals_ points into that very vector. A name without a global definition is passed over, and
  // of two definitions with one name only the first is marked.
  void use(std::string_view name) {
    if (const fielddef* d = globaldef(name))
      used_[static_cast<std::size_t>(d - kb_.casedef.data())] = 1;
  }

  // Local names come first, so nearestname() prefers them when a global one is just as close.
  std::vector<std::string_view> fieldnames(const caseinst* c) const {
    std::vector<std::string_view> names;
    if (c != nullptr)
      for (const fielddef& d : c->localdefs) names.emplace_back(d.name);
    for (const fielddef& d : kb_.casedef) names.emplace_back(d.name);
    return names;
  }
  // Abstraction names are offered too, since symbolcheck() accepts them in place of a listed
  // symbol. A null definition leaves just those.
  std::vector<std::string_view> symbolnames(const fielddef* d) const {
    std::vector<std::string_view> names;
    if (d != nullptr)
      for (const std::string& s : d->symbols) names.emplace_back(s);
    for (const moddef& m : kb_.moddefs)
      if (m.type == SYMBOLTYPE) names.emplace_back(m.absname);
    return names;
  }

  // The type check and the symbol check of a value, a test or an action, at
  // the value's place. `what` says what gives the field the value.
  void typecheck(short type, const std::string& field, std::uint32_t at, const caseinst* c,
                 const char* what);
  void symbolcheck(const std::string& field, const std::string& symbol, std::uint32_t at,
                   const caseinst* c);

  void definitions();
  void fielddefinitions(const std::vector<fielddef>& defs, std::vector<std::uint32_t>& names,
                        std::vector<std::vector<std::uint32_t>>& symbols);
  void indexblock();
  void modifications();
  void rules(const std::vector<repairrule>& block, const caseinst* c, bool preprocess);
  void test(const testnode& t, const caseinst* c, std::vector<conjunct>& tests);
  void expressionreads(const exprnode* e);
  void action(const replist& a, const repairrule& r, const caseinst* c, bool preprocess,
              std::unordered_map<std::string_view, std::uint32_t>& targets);
  void contradictions(const repairrule& r, const combnode* root,
                      const std::unordered_map<const testnode*, std::uint32_t>& places);
  void cases();
  void values(const caseinst& c, const fieldval* chain, bool problem,
              const std::vector<std::uint32_t>& localnames);
  void casenames(const std::vector<std::uint32_t>& places);
  void afterwards();

  const state& st_;
  const knowledgebase& kb_;
  const readtrace& trace_;
  const bool syntaxok_;  // no reading fault: nothing was skipped
  // Cursor into the marks. It moves forward through next(), except in cases(), which skips ahead
  // and then sets it back.
  std::size_t pos_ = 0;
  diagnosis out_;

  std::unordered_map<std::string_view, const fielddef*> globals_;  // first definition of a name
  std::unordered_set<std::string> abstractions_;
  std::vector<char> used_;  // per global definition: named by a case, a rule or an index
  std::vector<const indexdef*> indexed_;  // index entries on symbol fields

  // Names that something defines or gives a value, and the names that rules
  // read, for the warnings made once the whole file is known.
  std::unordered_set<std::string_view> given_;
  std::unordered_set<std::string_view> localnames_;
  struct read {
    std::string_view name;
    std::uint32_t at;
  };
  // Collected during the walk and judged in afterwards(), because a later rule or case may still
  // give the field a value.
  std::vector<read> reads_;
  // Has the same index as the modification definitions; entries for number fields keep 0 and are
  // not read.
  std::vector<std::uint32_t> absnames_;      // per moddef: its name's place (abstractions)
  std::vector<std::uint32_t> globalplaces_;  // per global definition: its name's place
  // Lives as long as the checker, so a value checked in one case spares the work in later ones.
  seenvalues seen_;
  // Values of the current chain with the places of their fields. It is a member so that its
  // storage is reused from chain to chain; values() clears it at the start.
  std::vector<std::pair<const fieldval*, std::uint32_t>> seenchain_;
};

void checker::typecheck(short type, const std::string& field, std::uint32_t at, const caseinst* c,
                        const char* what) {
  // A local definition settles the matter whether or not the type fits; the global one is then not
  // consulted. A field with no definition passes in silence here, as the callers deal with
  // undefined names in their own ways.
  if (c != nullptr) {
    if (const fielddef* d = findlocaldef(field, c->localdefs)) {
      if (d->type != type)
        error(at, "type mismatch on local field " + field + " in case " + c->name + ": a " +
                      typeword(d->type) + " field " + what + " " + withtype(type));
      return;
    }
  }
  if (const fielddef* d = globaldef(field)) {
    if (d->type != type)
      error(at, "Type mismatch error on field " + field + ": a " + typeword(d->type) + " field " +
                    what + " " + withtype(type));
  }
}

void checker::symbolcheck(const std::string& field, const std::string& symbol, std::uint32_t at,
                          const caseinst* c) {
  // An abstraction is accepted for a field of whatever enumeration. Names the trace lists as lost
  // are accepted as well, so that a reading fault already reported does not bring a second error
  // with it.
  if (abstraction(symbol) || trace_.lostabstractions.count(symbol) != 0) return;
  const fielddef* d = nullptr;
  if (c != nullptr) {
    d = findlocaldef(field, c->localdefs);
    // A local definition without symbols does not count as an enumeration, so the global list
    // applies instead. If that is empty too, there is nothing to compare with and the symbol
    // passes.
    if (d != nullptr && d->symbols.empty()) d = nullptr;
  }
  if (d == nullptr) {
    d = globaldef(field);
    if (d != nullptr && d->symbols.empty()) d = nullptr;
  }
  if (d == nullptr) return;
  if (std::find(d->symbols.begin(), d->symbols.end(), symbol) != d->symbols.end()) return;
  error(at, "Enumeration symbol " + symbol + " not defined for field " + field +
                hint(nearestname(symbol, symbolnames(d))));
}

// Definitions of fields, global or local: the places of their names and
// symbols.
void checker::fielddefinitions(const std::vector<fielddef>& defs, std::vector<std::uint32_t>& names,
                               std::vector<std::vector<std::uint32_t>>& symbols) {
  // The caller's vectors are reused from case to case and must not keep old places. Afterwards
  // names[i] belongs to defs[i] and symbols[i][k] to defs[i].symbols[k].
  names.clear();
  symbols.clear();
  for (const fielddef& d : defs) {
    // The marks of a definition are its name followed by each of its symbols, so the two cannot be
    // read in separate passes.
    names.push_back(next());
    symbols.emplace_back();
    for (std::size_t i = 0; i < d.symbols.size(); ++i) symbols.back().push_back(next());
  }
}

void checker::definitions() {
  // Filled through an alias of the member, because cases() and afterwards() need the places of the
  // global definitions later.
  std::vector<std::uint32_t>& names = globalplaces_;
  std::vector<std::vector<std::uint32_t>> symbols;
  fielddefinitions(kb_.casedef, names, symbols);
  std::unordered_map<std::string_view, std::size_t> first;
  for (std::size_t i = 0; i < kb_.casedef.size(); ++i) {
    const fielddef& d = kb_.casedef[i];
    given_.insert(d.name);
    // The map keeps the index of the first definition, so a third one of the same name also points
    // back to the first and not to the second.
    const auto [it, isnew] = first.try_emplace(d.name, i);
    if (!isnew) {
      note(error(names[i], "Fieldname " + d.name + " defined twice"), names[it->second],
           "first defined here");
    }
    // The remaining checks concern enumeration lists, which matter for symbol fields alone.
    if (d.type != SYMBOLTYPE) continue;
    if (d.symbols.size() < 2)
      error(names[i], "field " + d.name + " enumeration list needs at least two values");
    std::unordered_map<std::string_view, std::size_t> seen;
    for (std::size_t k = 0; k < d.symbols.size(); ++k) {
      if (d.symbols[k] == d.name)
        error(symbols[i][k], "fieldname " + d.name + " in enumeration list");
      // For the list red, blue, red the insertion fails at k = 2 and finds index 0, so the error
      // stands at the third symbol and its note at the first.
      const auto [at, fresh] = seen.try_emplace(d.symbols[k], k);
      if (!fresh) {
        note(error(symbols[i][k], "enumeration list contains " + d.symbols[k] + " defined twice"),
             symbols[i][at->second], "first listed here");
      }
    }
  }
}

void checker::indexblock() {
  for (const indexdef& e : kb_.indexdefs) {
    const std::uint32_t at = next();
    // Counts as a use even if the entry turns out to be wrong, so a mistyped index does not also
    // bring a warning that the field is unused.
    use(e.name);
    const fielddef* d = globaldef(e.name);
    if (d == nullptr) {
      // A name among the lost fields was caught up in a reading fault reported elsewhere; calling
      // it undefined would only repeat that trouble.
      if (trace_.lostfields.count(e.name) == 0)
        error(at, "Fieldname " + e.name + " not defined in case definition" +
                      hint(nearestname(e.name, fieldnames(nullptr))));
    } else if (d->type != SYMBOLTYPE) {
      error(at, "Type mismatch error on field " + e.name +
                    ": an index needs a symbol field, not a " + typeword(d->type) + " field");
    } else {
      // Only sound entries are kept. cases() later demands a value for each of them in the problem
      // part of a case.
      indexed_.push_back(&e);
    }
  }
}

void checker::modifications() {
  std::unordered_map<std::string_view, std::uint32_t> names;
  // Sized up front so that a place can be stored under the index of its definition, whatever kinds
  // come before it.
  absnames_.assign(kb_.moddefs.size(), 0);
  for (std::size_t i = 0; i < kb_.moddefs.size(); ++i) {
    const moddef& m = kb_.moddefs[i];
    // A definition on a number field has a single mark, that of the field name. Other kinds have
    // one for their name and one for each symbol in the list.
    if (m.type == NUMBERTYPE) {
      const std::uint32_t at = next();
      use(m.fieldname);
      const fielddef* d = globaldef(m.fieldname);
      if (d == nullptr) {
        if (trace_.lostfields.count(m.fieldname) == 0)
          error(at, "Fieldname " + m.fieldname + " not defined in case definition" +
                        hint(nearestname(m.fieldname, fieldnames(nullptr))));
      } else if (d->type != NUMBERTYPE) {
        error(at, "Type mismatch error on field " + m.fieldname +
                      ": a similarity range needs a number field, not a " + typeword(d->type) +
                      " field");
      }
      continue;
    }
    const std::uint32_t at = next();
    absnames_[i] = at;
    const auto [it, isnew] = names.try_emplace(m.absname, at);
    if (!isnew)
      note(error(at, "doubly defined abstraction symbol " + m.absname), it->second,
           "first defined here");
    // Fresh for each abstraction: a symbol may stand in the lists of several abstractions, but
    // just once in each.
    std::unordered_map<std::string_view, std::uint32_t> seen;
    for (std::size_t k = 0; k < m.symbols.size(); ++k) {
      const std::uint32_t sat = next();
      if (m.symbols[k] == m.absname)
        error(sat, "abstraction value " + m.absname + " included in similarity list");
      const auto [s, fresh] = seen.try_emplace(m.symbols[k], sat);
      if (!fresh)
        note(error(sat, "similarity list contains " + m.symbols[k] + " defined twice"), s->second,
             "first listed here");
    }
  }
}

void checker::expressionreads(const exprnode* e) {
  // Leaves from left to right, as the reader met them; an expression is
  // bounded in depth, so recursion is safe.
  if (e == nullptr) return;
  // Only a field leaf has a mark. Other leaves fall through to two null children and take none, so
  // constants do not move the cursor.
  if (e->op == EXPR_FIELD) {
    const std::uint32_t at = next();
    use(e->name);
    reads_.push_back({e->name, at});
    return;
  }
  expressionreads(e->left.get());
  expressionreads(e->right.get());
}

// Follows the chain of list accesses inwards to the node of kind 1, whose name the callers take as
// the field. The result is null if the chain ends without one.
const accessnode* innermost(const accessnode* a) {
  while (a != nullptr && a->kind != 1) a = a->inner.get();
  return a;
}

// Takes the marks of one test, which come in three shapes: a list access has one for the field and
// then those of its expression or one for its value; a number comparison has just those of its
// field leaves; the others have field and value. Only the last shape is added to `tests`, so
// contradictions() sees no others.
void checker::test(const testnode& t, const caseinst* c, std::vector<conjunct>& tests) {
  if (t.onlist == 1) {
    const std::uint32_t at = next();
    if (const accessnode* field = innermost(t.access.get())) {
      use(field->name);
      reads_.push_back({field->name, at});
    }
    // The other branch reads a mark just to pass over it, as the value of a list access is not
    // checked here.
    if (t.type == NUMBERTYPE)
      expressionreads(t.rexpr.get());
    else
      next();
    return;
  }
  if (t.type == NUMBERTYPE) {
    expressionreads(t.lexpr.get());
    expressionreads(t.rexpr.get());
    return;
  }
  const std::uint32_t fieldat = next();
  const std::uint32_t valueat = next();
  use(t.fieldname);
  reads_.push_back({t.fieldname, fieldat});
  // Recorded before the returns below, since a test for an undefined value or on an unknown field
  // can also take part in a contradiction.
  tests.push_back({&t, false, valueat});
  const fielddef* d = definition(t.fieldname, c);
  // An unknown field is not reported here. It was noted as read, and afterwards() warns if nothing
  // ever gives it a value.
  if (d == nullptr || t.undef == 1) return;
  // A string field may be tested against an abstraction, so this pairing of types is not a
  // mismatch.
  if (t.type == SYMBOLTYPE && d->type == STRINGTYPE && abstraction(t.text)) return;
  typecheck(t.type, t.fieldname, valueat, c, "tested against");
  if (t.type == SYMBOLTYPE) symbolcheck(t.fieldname, t.text, valueat, c);
}

// Tells the kinds of action apart by their flags, in this order, and returns from each as soon as
// its marks are taken. A kind that took one mark too few or too many would shift the places of
// everything after it.
void checker::action(const replist& a, const repairrule& r, const caseinst* c, bool preprocess,
                     std::unordered_map<std::string_view, std::uint32_t>& targets) {
  // Reports a field that two actions of one rule set. Extractions and plain assignments share the
  // map; changes of weights and of list elements do not take part.
  const auto target = [&](std::uint32_t at) {
    const auto [it, isnew] = targets.try_emplace(a.fieldname, at);
    if (!isnew)
      note(error(at, "Fieldname " + a.fieldname + " used twice in repair rule " + r.name),
           it->second, "first used here");
  };
  if (a.repair == 1 || a.reselect == 1 || a.pr == 1) {
    const std::uint32_t at = next();
    if (a.reselect == 1 && preprocess)
      error(at, "preprocessing rule " + r.name + " contains reselect");
    return;
  }
  if (a.chweight == 1) {
    // Two marks belong to this action; the second is read only to move past it.
    const std::uint32_t at = next();
    next();
    use(a.fieldname);
    if (definition(a.fieldname, c) == nullptr && localnames_.count(a.fieldname) == 0 &&
        trace_.lostfields.count(a.fieldname) == 0 && syntaxok_)
      warning(at, "the weight of " + a.fieldname +
                      " is changed, but no definition gives the field a weight" +
                      hint(nearestname(a.fieldname, fieldnames(c))));
    return;
  }
  // The marks are the field that is set, the abstraction and the list searched, in that order. All
  // three are taken before the first check, so a failing one cannot upset the cursor.
  if (a.extract == 1) {
    const std::uint32_t fieldat = next();
    const std::uint32_t absat = next();
    const std::uint32_t listat = next();
    target(fieldat);
    use(a.fieldname);
    use(a.text);
    // The target now counts as given and the list as read, so a list that nothing provides is
    // reported by afterwards() while the target is not.
    given_.insert(a.fieldname);
    reads_.push_back({a.text, listat});
    if (!abstraction(a.absname) && trace_.lostabstractions.count(a.absname) == 0) {
      std::vector<std::string_view> names;
      for (const moddef& m : kb_.moddefs)
        if (m.type == SYMBOLTYPE) names.emplace_back(m.absname);
      error(absat, "Abstract value required in extract operation: " + a.absname +
                       " is no abstraction (rule " + r.name +
                       (c != nullptr ? ", case " + c->name : std::string()) + ")" +
                       hint(nearestname(a.absname, names)));
    }
    if (definition(a.text, c) != nullptr)
      typecheck(LISTTYPE, a.text, listat, c, "used by extract as");
    if (definition(a.fieldname, c) != nullptr)
      typecheck(SYMBOLTYPE, a.fieldname, fieldat, c, "set by extract to");
    return;
  }
  // The field counts as read and not as given, so changing an element of a list that nothing else
  // provides still leads to the warning in afterwards().
  if (a.onlist == 1) {
    const std::uint32_t at = next();
    if (const accessnode* field = innermost(a.access.get())) {
      use(field->name);
      reads_.push_back({field->name, at});
    }
    if (a.type == NUMBERTYPE)
      expressionreads(a.expr.get());
    else
      next();
    return;
  }
  const std::uint32_t fieldat = next();
  target(fieldat);
  use(a.fieldname);
  given_.insert(a.fieldname);
  // A computed number has no mark of its own, only those of the fields in its expression. An
  // action that makes the field undefined goes on below, because it does have a second mark.
  if (a.type == NUMBERTYPE && a.undef == 0) {
    expressionreads(a.expr.get());
    if (definition(a.fieldname, c) != nullptr)
      typecheck(NUMBERTYPE, a.fieldname, fieldat, c, "evaluated to");
    return;
  }
  const std::uint32_t valueat = next();
  if (a.undef == 1 || definition(a.fieldname, c) == nullptr) return;
  typecheck(a.type, a.fieldname, valueat, c, "changed to");
  if (a.type == SYMBOLTYPE) symbolcheck(a.fieldname, a.text, valueat, c);
}

// A condition whose "and"ed tests ask one field for two different texts, or
// for a text and no value, or for a test and its negation, never holds.
void checker::contradictions(const repairrule& r, const combnode* root,
                             const std::unordered_map<const testnode*, std::uint32_t>& places) {
  std::vector<conjunct> all;
  std::vector<std::pair<const combnode*, bool>> pending;
  if (root != nullptr) pending.push_back({root, false});
  while (!pending.empty()) {
    const auto [node, negated] = pending.back();
    pending.pop_back();
    // Both sides of an "and" must hold, so both are searched. Other combinations, such as an "or",
    // are dropped: a clash inside one branch does not stop the whole from holding.
    if (node->op == COMB_AND && !negated) {
      // The right side is pushed first so that the left is popped first. The tests then stand in
      // the order of the text and the warning falls on the later one of a pair.
      if (node->right) pending.push_back({node->right.get(), false});
      if (node->left) pending.push_back({node->left.get(), false});
    } else if (node->op == COMB_NOT && !negated && node->left && node->left->op == COMB_TEST) {
      // Only a "not" directly over a single test is followed. A negated "and" merely says that one
      // of its parts fails, which contradicts nothing by itself.
      pending.push_back({node->left.get(), true});
    } else if (node->op == COMB_TEST && node->test && node->test->onlist == 0 &&
               node->test->type != NUMBERTYPE && node->test->type != LISTTYPE) {
      const auto it = places.find(node->test.get());
      if (it != places.end()) all.push_back({node->test.get(), negated, it->second});
    }
  }
  // Abstractions are left out because they stand for several symbols: a test on one and a test for
  // a plain symbol may both hold.
  const auto plaintext = [&](const testnode& t) {
    return t.undef == 0 && (t.type == STRINGTYPE || (t.type == SYMBOLTYPE && !abstraction(t.text)));
  };
  const auto shown = [](const testnode& t) {
    if (t.undef == 1) return std::string("undefined");
    return t.type == STRINGTYPE ? "'" + t.text + "'" : t.text;
  };
  for (std::size_t j = 1; j < all.size(); ++j) {
    const testnode& b = *all[j].test;
    for (std::size_t i = 0; i < j; ++i) {
      const testnode& a = *all[i].test;
      if (a.fieldname != b.fieldname) continue;
      std::string why;
      const bool same = a.undef == b.undef && a.type == b.type && a.text == b.text;
      // With one test negated, only an identical pair clashes: "red" and not "blue" can hold
      // together. Two negated tests get no message, since a third value satisfies both.
      if (all[i].negated != all[j].negated) {
        if (same) why = "asks " + a.fieldname + " to be " + shown(a) + " and not to be it";
      } else if (!all[i].negated) {
        if (plaintext(a) && plaintext(b) && a.text != b.text)
          why = "asks " + a.fieldname + " to be both " + shown(a) + " and " + shown(b);
        else if ((a.undef == 1 && plaintext(b)) || (b.undef == 1 && plaintext(a)))
          why = "asks " + a.fieldname + " to be both " + shown(a) + " and " + shown(b);
      }
      if (!why.empty()) {
        warning(all[j].at, "repair rule " + r.name + " can never fire: its condition " + why);
        // One warning per rule is enough, as a single clash already keeps the condition from
        // holding.
        return;
      }
    }
  }
}

void checker::rules(const std::vector<repairrule>& block, const caseinst* c, bool preprocess) {
  // Made anew for each call, so names must be unique within one block. A preprocessing rule, a
  // repair rule and the local rules of a case may share a name without a message.
  std::unordered_map<std::string_view, std::uint32_t> names;
  for (const repairrule& r : block) {
    const std::uint32_t at = next();
    const auto [it, isnew] = names.try_emplace(r.name, at);
    if (!isnew)
      note(error(at, "two repair rules with the same name: " + r.name), it->second,
           "first defined here");
    // The tests from left to right, as the reader met them.
    std::vector<conjunct> tests;
    std::vector<const combnode*> pending;
    if (r.condition) pending.push_back(r.condition.get());
    while (!pending.empty()) {
      const combnode* node = pending.back();
      pending.pop_back();
      if (node->op == COMB_TEST) {
        if (node->test) test(*node->test, c, tests);
        continue;
      }
      // Pushing the right side first makes the stack deliver the left one first. For (A and B) or
      // C the tests come as A, B, C, which is the order of their marks.
      if (node->right) pending.push_back(node->right.get());
      if (node->left) pending.push_back(node->left.get());
    }
    // contradictions() walks the tree again without reading marks, so it gets the places by the
    // address of the test.
    std::unordered_map<const testnode*, std::uint32_t> places;
    for (const conjunct& t : tests) places.emplace(t.test, t.at);
    contradictions(r, r.condition.get(), places);
    // Shared by the actions of one rule only; different rules may set the same field.
    std::unordered_map<std::string_view, std::uint32_t> targets;
    for (const replist& a : r.actions) action(a, r, c, preprocess, targets);
  }
}

// The values of one chain of a case: their types and symbols (the problem
// part only), fields used twice, local fields in the solution.
void checker::values(const caseinst& c, const fieldval* chain, bool problem,
                     const std::vector<std::uint32_t>& localnames) {
  const bool plain = c.localdefs.empty();
  seenchain_.clear();
  for (const fieldval* v = chain; v != nullptr; v = v->next.get()) {
    const std::uint32_t fieldat = next();
    const std::uint32_t valueat = next();
    for (const auto& [earlier, at] : seenchain_) {
      if (earlier->name == v->name) {
        note(error(fieldat, "field " + v->name.str() + " used twice in case " + c.name), at,
             "first used here");
        break;
      }
    }
    seenchain_.push_back({v, fieldat});
    if (plain && seen_.holds(*v, problem)) continue;
    const std::string& name = v->name;
    given_.insert(name);
    use(name);
    const std::size_t before = out_.items.size();
    [&] {
      if (!problem) {
        for (std::size_t i = 0; i < c.localdefs.size(); ++i) {
          if (c.localdefs[i].name == name) {
            note(error(fieldat,
                       "locally defined field " + name + " is used in solution in case " + c.name),
                 localnames[i], "defined here");
            return;
          }
        }
        return;
      }
      const fielddef* d = definition(name, &c);
      if (d == nullptr) {
        if (syntaxok_ && trace_.lostfields.count(name) == 0) {
          const std::string nearest = nearestname(name, fieldnames(&c));
          if (!nearest.empty())
            warning(fieldat, "field " + name + " is defined nowhere, so no retrieval compares it" +
                                 hint(nearest));
        }
        return;
      }
      typecheck(v->type(), name, valueat, &c, "given");
      if (v->type() == SYMBOLTYPE) symbolcheck(name, v->text(), valueat, &c);
    }();
    // Only a value that passed without a word is taken as read.
    if (plain && out_.items.size() == before) seen_.add(*v, problem);
  }
}

void checker::cases() {
  std::vector<std::uint32_t> places;  // of the case names
  places.reserve(kb_.casebase.size());
  std::vector<std::uint32_t> localnames;
  std::vector<std::vector<std::uint32_t>> localsymbols;
  // Moves along with the case index, so the list of damaged cases must be in ascending order.
  std::size_t damaged = 0;  // the next damaged case, in trace_.damagedcases
  std::vector<std::pair<std::uint32_t, std::string>> missing;  // indexed values
  for (std::size_t k = 0; k < kb_.casebase.size(); ++k) {
    const caseinst& c = *kb_.casebase[k];
    bool isdamaged = false;
    if (damaged < trace_.damagedcases.size() && trace_.damagedcases[damaged] == k) {
      isdamaged = true;
      ++damaged;
    }
    const std::uint32_t at = next();
    places.push_back(at);

    // The problem values' marks come before those of the local definitions,
    // but their checks need the definitions: the marks are read first.
    const std::size_t problemmarks = pos_;
    // Each value has two marks, field and value, just as values() takes them. With 3 values
    // starting at mark 10 the cursor goes to 16; one local definition with 2 symbols then takes 16
    // to 18, values() rereads 10 to 15, and the walk goes on at 19.
    for (const fieldval* v = c.problem.get(); v != nullptr; v = v->next.get()) pos_ += 2;
    fielddefinitions(c.localdefs, localnames, localsymbols);
    const std::size_t aftermarks = pos_;
    pos_ = problemmarks;
    values(c, c.problem.get(), true, localnames);
    pos_ = aftermarks;

    for (std::size_t i = 0; i < c.localdefs.size(); ++i) {
      const fielddef& l = c.localdefs[i];
      localnames_.insert(l.name);
      if (globaldef(l.name) != nullptr) {
        std::uint32_t global = 0;
        // Stops at the first definition of the name, the same one that globals_ holds.
        for (std::size_t g = 0; g < kb_.casedef.size(); ++g) {
          if (kb_.casedef[g].name == l.name) {
            global = globalplaces_[g];
            break;
          }
        }
        note(error(localnames[i], "field " + l.name + " is a global field in case " + c.name),
             global, "global definition here");
      }
      for (std::size_t j = 0; j < i; ++j) {
        if (c.localdefs[j].name == l.name) {
          note(error(localnames[i], "field " + l.name + " is defined twice in case " + c.name),
               localnames[j], "first defined here");
          break;
        }
      }
      // Compares each symbol with those before it and stops at the first match, so a repeated
      // symbol is reported once and points to its first place.
      for (std::size_t s = 1; s < l.symbols.size(); ++s) {
        for (std::size_t t = 0; t < s; ++t) {
          if (l.symbols[t] == l.symbols[s]) {
            note(error(localsymbols[i][s],
                       "symbol " + l.symbols[s] + " is defined twice in case " + c.name),
                 localsymbols[i][t], "first listed here");
            break;
          }
        }
      }
    }
    values(c, c.solution.get(), false, localnames);
    rules(c.localrules, &c, false);

    // The missing value may have stood in the part that was skipped, so a damaged case is not
    // blamed for lacking one.
    if (isdamaged) continue;
    // These errors are held back until casenames() has run. Both kinds stand at the place of the
    // case name, and the stable sort in run() keeps the order in which they were added.
    for (const indexdef* e : indexed_) {
      if (hasfieldvalue(e->name, c.problem.get()) == 0)
        missing.emplace_back(at, "indexed field " + e->name + " value undefined in case " + c.name);
    }
  }
  // In the order of the start-up, where the index is built after the checks:
  // at one place, a name that is not unique comes first.
  casenames(places);
  for (auto& [at, text] : missing) error(at, std::move(text));
}

// Case names that are not unique, each later namesake with the first case
// of its name (the items are put in file order afterwards).
void checker::casenames(const std::vector<std::uint32_t>& places) {
  const auto& cases = kb_.casebase;
  // Small casebases use one thread; the work is shared out only from SHAREDFROM cases upwards.
  const unsigned threads = cases.size() >= caseparts::SHAREDFROM ? workthreads() : 1u;
  // The pairs are indices into the casebase. They serve for `places` too, because cases() stores
  // exactly one place per case.
  for (const auto& [later, first] : namesakesof(cases, threads)) {
    note(error(places[later], "case name " + cases[later]->name + " is not unique"),
         places[first], "first defined here");
  }
}

void checker::afterwards() {
  if (!syntaxok_) return;  // what a skipped text would have used is unknown
  for (std::size_t i = 0; i < kb_.casedef.size(); ++i) {
    // A second definition of a name is an error already.
    if (used_[i] == 0 && globaldef(kb_.casedef[i].name) == &kb_.casedef[i])
      warning(globalplaces_[i],
              "field " + kb_.casedef[i].name + " is defined, but no case, rule or index uses it");
  }
  // Global definitions, values in cases and targets of rules all count as given. A local
  // definition in whichever case is enough as well, as the reading rule may be applied to that
  // case.
  for (const read& r : reads_) {
    if (given_.count(r.name) != 0 || localnames_.count(r.name) != 0) continue;
    warning(r.at, "field " + std::string(r.name) +
                      " is defined nowhere and no case or rule gives it a value, so a rule can "
                      "never find one" +
                      hint(nearestname(r.name, fieldnames(nullptr))));
  }
  // An abstraction that contains itself through others makes a test on it
  // search for ever.
  std::unordered_map<std::string_view, const moddef*> byname;
  for (const moddef& m : kb_.moddefs)
    if (m.type == SYMBOLTYPE) byname.try_emplace(m.absname, &m);
  // Starts one search from each abstraction and follows the symbols that are abstractions
  // themselves. If A lists B and B lists A, the search from A reaches B and there finds A again;
  // the one from B does the same, so both get a warning.
  for (std::size_t i = 0; i < kb_.moddefs.size(); ++i) {
    const moddef& start = kb_.moddefs[i];
    // Only the first definition of a name is searched; byname leads to no other.
    if (start.type != SYMBOLTYPE || byname[start.absname] != &start) continue;
    std::unordered_set<const moddef*> visited;
    std::vector<const moddef*> pending{&start};
    bool cycle = false;
    while (!pending.empty() && !cycle) {
      const moddef* m = pending.back();
      pending.pop_back();
      for (const std::string& s : m->symbols) {
        if (s == m->absname) continue;  // reported as an error already
        const auto it = byname.find(s);
        if (it == byname.end()) continue;
        if (it->second == &start) {
          cycle = true;
          break;
        }
        // Visiting each abstraction once makes the search end even if it runs into a cycle that
        // does not contain the start. That cycle is reported from its own members.
        if (visited.insert(it->second).second) pending.push_back(it->second);
      }
    }
    if (cycle)
      warning(absnames_[i], "abstraction " + start.absname +
                                " contains itself through other abstractions, so a test on it "
                                "never ends");
  }
}

diagnosis checker::run() {
  // The tables must be complete before the walk, because the first checks already look names up.
  // try_emplace keeps the first of several definitions, which is also the one afterwards() takes
  // as the real one.
  for (const fielddef& d : kb_.casedef) globals_.try_emplace(d.name, &d);
  for (const moddef& m : kb_.moddefs)
    if (m.type == SYMBOLTYPE) abstractions_.insert(m.absname);
  used_.assign(kb_.casedef.size(), 0);
  // Added first, so that a reading fault precedes other messages at the same offset after the
  // stable sort.
  for (const readfault& f : trace_.faults) error(f.offset, f.text);

  // These calls follow the order of the marks and cannot be rearranged. afterwards() takes no
  // marks, but needs the names gathered by the others.
  definitions();
  indexblock();
  modifications();
  rules(kb_.preprocessrules, nullptr, true);
  rules(kb_.repairrules, nullptr, false);
  cases();
  afterwards();
  // The walk above reads the marks in the order in which the reader wrote
  // them; any other count means the two are out of step.
  if (pos_ != trace_.marks.size())
    error(0, "Huh? - places of " + std::to_string(trace_.marks.size()) + " tokens, " +
                 std::to_string(pos_) + " of them read back");

  std::stable_sort(out_.items.begin(), out_.items.end(),
                   [](const diagnostic& a, const diagnostic& b) { return a.offset < b.offset; });
  // Counts the main items only; notes lie inside them and do not add to the totals.
  for (const diagnostic& d : out_.items) {
    if (d.kind == severity::error) ++out_.errors;
    if (d.kind == severity::warning) ++out_.warnings;
  }
  return std::move(out_);
}

}  // namespace

diagnosis diagnose(const state& st, const readtrace& trace) { return checker(st, trace).run(); }

namespace {

// Picks the word by number: "1 case", but "0 cases" and "2 cases".
std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

namespace {

// Lines and columns are counted from 1, and a column counts bytes, not characters.
struct located {
  std::size_t line = 0;
  std::size_t column = 0;
  std::string source;  // the whole line, without its line end
};

// The lines of the places (sorted byte offsets), found in one pass over the
// text, which stops after the last place.
std::unordered_map<std::uint32_t, located> locate(std::istream& in,
                                                  const std::vector<std::uint32_t>& places) {
  std::unordered_map<std::uint32_t, located> found;
  std::size_t next = 0;
  std::size_t line = 1;
  std::size_t linestart = 0;
  std::string current;
  const auto endline = [&] {
    while (next < places.size() && places[next] <= linestart + current.size()) {
      located& l = found[places[next]];
      l.line = line;
      l.column = places[next] - linestart + 1;
      l.source = current;
      // Dropped from the shown copy alone. `current` keeps the carriage return, because its length
      // is needed for the start of the next line.
      if (!l.source.empty() && l.source.back() == '\r') l.source.pop_back();
      ++next;
    }
  };
  std::vector<char> chunk(1 << 20);
  while (next < places.size()) {
    // The last read is usually short and puts the stream in a failed state, so the byte count
    // decides and not the state. The next round then gets 0 bytes and ends the loop.
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    const char* p = chunk.data();
    const char* const end = p + got;
    while (p != end && next < places.size()) {
      const char* nl =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      // The line goes on in the next chunk: its beginning is kept in `current` and extended there.
      if (nl == nullptr) {
        current.append(p, end);
        break;
      }
      current.append(p, nl);
      endline();
      // The added 1 is the line feed, which `current` does not contain.
      linestart += current.size() + 1;
      current.clear();
      ++line;
      p = nl + 1;
    }
  }
  // Places at the end of the text stand on its last line.
  endline();
  // Offsets beyond the text are put on the last line, so each place gets an entry and the at() in
  // writediagnosis() finds what it asks for, even with an empty text.
  for (; next < places.size(); ++next)
    found[places[next]] = {line, places[next] - linestart + 1, current};
  return found;
}

}  // namespace

void writediagnosis(std::ostream& out, const std::string& name, std::istream& text,
                    const diagnosis& d, const state& st) {
  // Notes need their lines as well, so their offsets are gathered too. locate() makes a single
  // pass and relies on the sorted order.
  std::vector<std::uint32_t> places;
  for (const diagnostic& item : d.items) {
    places.push_back(item.offset);
    for (const diagnostic& n : item.notes) places.push_back(n.offset);
  }
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  const std::unordered_map<std::uint32_t, located> lines = locate(text, places);

  const auto show = [&](const diagnostic& item) {
    const located& l = lines.at(item.offset);
    const char* kind = item.kind == severity::error     ? "error"
                       : item.kind == severity::warning ? "warning"
                                                        : "note";
    out << name << ':' << l.line << ':' << l.column << ": " << kind << ": " << item.text << '\n'
        << l.source << '\n';
    // Tabs of the line are kept under it, so that the caret lines up.
    for (std::size_t i = 0; i + 1 < l.column; ++i)
      out << (i < l.source.size() && l.source[i] == '\t' ? '\t' : ' ');
    out << "^\n";
  };
  // Each message is followed at once by its notes, even if they point to earlier lines.
  for (const diagnostic& item : d.items) {
    show(item);
    for (const diagnostic& n : item.notes) show(n);
  }

  // The summary of contents appears only without errors; warnings do not suppress it.
  if (d.errors == 0) {
    const knowledgebase& kb = st.kb;
    std::size_t rules = kb.preprocessrules.size() + kb.repairrules.size();
    // Local rules belong to their cases and have to be added to the two global blocks.
    for (const auto& c : kb.casebase) rules += c->localrules.size();
    std::size_t abstractions = 0;
    // Similarity ranges on number fields share this list but are no abstractions, so they are left
    // out of the count.
    for (const moddef& m : kb.moddefs) abstractions += m.type == SYMBOLTYPE ? 1 : 0;
    out << name << ": " << counted(kb.casedef.size(), "field", "fields") << ", "
        << counted(kb.indexdefs.size(), "index entry", "index entries") << ", "
        << counted(rules, "rule", "rules") << ", "
        << counted(abstractions, "abstraction", "abstractions") << ", "
        << counted(kb.casebase.size(), "case", "cases") << '\n';
  }
  out << counted(d.errors, "error", "errors") << ", " << counted(d.warnings, "warning", "warnings")
      << '\n';
}

}  // namespace veltran
