#include "check/checks.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "check/casenames.h"
#include "check/fieldlookup.h"
#include "check/inparts.h"
#include "check/lookups.h"
#include "kb/sharing.h"

namespace veltran {

namespace {

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

// Up to this many names a comparison of every pair is cheaper than a table.
constexpr std::size_t PAIRLIMIT = 16;

// Finds the names of a list that have a namesake elsewhere in the same list.
// The name that a walk comparing each element, in list order, with every
// other element reports is the first name in list order that has a namesake;
// that is what `mark` and `first` return, found in time linear in the
// list's length.
// The buffers are kept from one list to the next, so checking the lists of a
// large casebase allocates nothing per case.
class namesakes {
 public:
  std::vector<std::string_view> names;  // filled by the caller, in list order
  std::vector<char> flags;              // after `mark`: 1 where the name has a namesake

  // Sets `flags` and returns the index of the first flagged name, or NONE.
  std::size_t mark() {
    const std::size_t n = names.size();
    flags.assign(n, 0);
    if (n <= PAIRLIMIT) {
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
          if (names[i] == names[j]) flags[i] = flags[j] = 1;
        }
      }
    } else {
      resettable(n);
      for (const std::string_view name : names) ++counts_[name];
      for (std::size_t i = 0; i < n; ++i) flags[i] = counts_[names[i]] > 1 ? 1 : 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (flags[i] != 0) return i;
    }
    return NONE;
  }

  // The index of the first name with a namesake, or NONE, without the flags:
  // one pass that remembers where each name stood first.
  std::size_t first() {
    const std::size_t n = names.size();
    if (n <= PAIRLIMIT) {
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
          if (names[i] == names[j]) return i;
        }
      }
      return NONE;
    }
    if (n >= 0xFFFFFFFFu) return mark();  // places beyond what a slot holds
    // Open addressing over the places of first occurrences: a long list
    // (the case names of a large casebase) costs no allocation per name.
    std::size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    const std::size_t mask = capacity - 1;
    slots_.assign(capacity, 0);
    std::size_t best = NONE;
    const std::hash<std::string_view> hash;
    for (std::size_t i = 0; i < n; ++i) {
      // Each slot keeps the upper half of its name's hash beside the place,
      // so that a probe looks at another name only when the halves agree.
      const std::size_t h = hash(names[i]);
      const std::uint64_t tag = static_cast<std::uint64_t>(h >> 32) << 32;
      std::size_t pos = h & mask;
      for (;;) {
        const std::uint64_t slot = slots_[pos];
        if (slot == 0) {
          slots_[pos] = tag | (i + 1);
          break;
        }
        const std::size_t place = static_cast<std::size_t>(slot & 0xFFFFFFFFu) - 1;
        if ((slot & ~0xFFFFFFFFull) == tag && names[place] == names[i]) {
          if (place < best) best = place;
          break;
        }
        pos = (pos + 1) & mask;
      }
    }
    if (slots_.size() > 8 * n + 64) slots_ = {};
    return best;
  }

  template <typename Range>
  void fill(const Range& strings) {
    names.clear();
    for (const std::string& s : strings) names.emplace_back(s);
  }

  void fillchain(const fieldval* chain) {
    names.clear();
    for (const fieldval* v = chain; v != nullptr; v = v->next.get()) names.emplace_back(v->name);
  }

 private:
  // A table grown by one long list would make clearing it costly for every
  // shorter list after it.
  void resettable(const std::size_t n) {
    if (counts_.bucket_count() > 8 * n + 64) {
      counts_ = {};
    } else {
      counts_.clear();
    }
    counts_.reserve(n);
  }

  std::unordered_map<std::string_view, std::size_t> counts_;  // counts of names
  // Per slot: a hash tag, and the place of a first occurrence plus 1; 0 is empty.
  std::vector<std::uint64_t> slots_;
};

std::string text(const char* fmt, const std::string& a) { return format(fmt, a.c_str()); }

std::string text(const char* fmt, const std::string& a, const std::string& b) {
  return format(fmt, a.c_str(), b.c_str());
}

void checkglobaltype(state& st, const globalfields& globals, const std::string& field,
                     const short expected) {
  const fielddef* d = globals.find(field);
  if (d == nullptr) fatal(st, text("Error - fieldname %s not defined\n", field));
  if (d->type != expected) fatal(st, text("Error - Type mismatch error on field %s\n", field));
}

// Whether any value of the chain has the name; a set over the chain serves
// a long list of local definitions.
class solutionnames {
 public:
  void reset(const fieldval* chain, const bool tabled) {
    chain_ = chain;
    tabled_ = tabled;
    if (!tabled_) return;
    set_.clear();
    for (const fieldval* v = chain; v != nullptr; v = v->next.get()) set_.insert(v->name);
  }
  bool has(const std::string& name) const {
    return tabled_ ? set_.count(name) != 0 : hasfieldvalue(name, chain_) != 0;
  }

 private:
  const fieldval* chain_ = nullptr;
  bool tabled_ = false;
  std::unordered_set<std::string_view> set_;
};

// ---------------------------------------------------------------------------
// Rules

// Kept from one block of rules to the next, so that the local rules of a
// large casebase are checked without allocating per case.
struct rulechecker {
  state& st;
  const globalfields& globals;
  namesakes rulenames;
  namesakes targets;
  std::vector<const combnode*> pending;  // conditions still to be walked

  rulechecker(state& s, const globalfields& g) : st(s), globals(g) {}

  void checktest(const testnode& t, const caseinst* c) {
    if (t.onlist == 1 || t.type == NUMBERTYPE) return;
    if (!isdefined(globals, t.fieldname, c)) return;
    if (t.type == SYMBOLTYPE && t.undef != 1) {
      const fielddef* d = c != nullptr ? findlocaldef(t.fieldname, c->localdefs) : nullptr;
      if (d == nullptr) d = globals.find(t.fieldname);
      if (d == nullptr) {
        fatal(st, text("Error - field %s not defined, checking comparison\n", t.fieldname));
      }
      if (d->type == STRINGTYPE && isabstraction(st, t.text)) return;
    }
    if (t.undef == 1) return;
    checkfieldtype(st, globals, t.type, t.fieldname, c);
    if (t.type == SYMBOLTYPE) checksymbol(st, globals, t.fieldname, t.text, c);
  }

  // Leaves in left-to-right order. A long chain of "and"s or "or"s may make
  // a deep tree, so the walk keeps its own stack.
  void checkcondition(const combnode* root, const caseinst* c) {
    pending.clear();
    if (root != nullptr) pending.push_back(root);
    while (!pending.empty()) {
      const combnode* node = pending.back();
      pending.pop_back();
      switch (node->op) {
        case COMB_TEST:
          if (node->test) checktest(*node->test, c);
          break;
        case COMB_NOT:
          if (node->left) pending.push_back(node->left.get());
          break;
        case COMB_OR:
        case COMB_AND:
          if (node->right) pending.push_back(node->right.get());
          if (node->left) pending.push_back(node->left.get());
          break;
        default:
          fatal(st, "Huh? - Unknown logical operator!\n");
      }
    }
  }

  static bool namesfield(const replist& a) {
    return a.repair == 0 && a.pr == 0 && a.reselect == 0 && a.onlist == 0 && a.chweight == 0;
  }

  void checkactionfields(const std::vector<replist>& actions) {
    targets.names.clear();
    for (const replist& a : actions) {
      if (namesfield(a)) targets.names.emplace_back(a.fieldname);
    }
    const std::size_t first = targets.first();
    if (first != NONE) {
      const std::string name(targets.names[first]);
      fatal(st, text("\nError - Fieldname %s used twice in repair rule\n", name));
    }
  }

  void checkaction(const replist& a, const repairrule& r, const caseinst* c) {
    if (a.extract == 1) {
      if (!isabstraction(st, a.absname)) {
        std::string message = "\nError - Abstract value required in extract operation\n";
        message += text("        Rule: %s\n", r.name);
        if (c != nullptr) message += text("        Case: %s\n", c->name);
        fatal(st, message);
      }
      if (isdefined(globals, a.text, c)) checkfieldtype(st, globals, LISTTYPE, a.text, c);
      if (isdefined(globals, a.fieldname, c)) {
        checkfieldtype(st, globals, SYMBOLTYPE, a.fieldname, c);
      }
      return;
    }
    const bool withvalue = a.undef == 0 && a.repair == 0 && a.pr == 0 && a.reselect == 0 &&
                           a.onlist == 0 && a.chweight == 0;
    if (!withvalue || !isdefined(globals, a.fieldname, c)) return;
    checkfieldtype(st, globals, a.type, a.fieldname, c);
    if (a.type == SYMBOLTYPE) checksymbol(st, globals, a.fieldname, a.text, c);
  }

  void checkrules(const std::vector<repairrule>& rules, const caseinst* c) {
    if (rules.empty()) return;
    rulenames.names.clear();
    for (const repairrule& r : rules) rulenames.names.emplace_back(r.name);
    rulenames.mark();
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const repairrule& r = rules[i];
      if (rulenames.flags[i] != 0) {
        fatal(st, text("Error - two repair rules with the same name: %s\n\n", r.name));
      }
      checkcondition(r.condition.get(), c);
      checkactionfields(r.actions);
      for (const replist& a : r.actions) checkaction(a, r, c);
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Definitions and cases

// Values that have passed the type checks in a case without local field
// definitions. Whether such a value passes depends on its field name, type
// and text alone, and a casebase repeats a few of them millions of times.
// (A direct-mapped table: a value that finds its slot taken is checked again.)
class passedvalues {
 public:
  bool holds(const fieldval& v) const {
    const entry& e = entries_[slotof(v)];
    return e.used && e.name == v.name && e.text == v.text() && e.type == v.type();
  }
  void add(const fieldval& v) { entries_[slotof(v)] = entry{v.name, v.text(), v.type(), true}; }

 private:
  struct entry {
    interned name;
    interned text;
    short type = 0;
    bool used = false;
  };
  static constexpr std::size_t SIZE = 4096;
  static std::size_t slotof(const fieldval& v) {
    const std::uint64_t key = (static_cast<std::uint64_t>(v.name.id()) << 32 | v.text().id()) ^
                              static_cast<std::uint64_t>(static_cast<unsigned short>(v.type()));
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 52) & (SIZE - 1);
  }
  std::vector<entry> entries_ = std::vector<entry>(SIZE);
};

// The checks of a run of stored cases, [from, to) of the casebase.
static void casetypesin(state& st, std::size_t from, std::size_t to);
static void localfieldsin(state& st, std::size_t from, std::size_t to);
static void multipleusesin(state& st, std::size_t from, std::size_t to);

void checkcasetypes(state& st) {
  if (st.kb.casebase.empty()) fatal(st, "Huh? NULL case list!");
  checkinparts(st, [](state& s, std::size_t from, std::size_t to) { casetypesin(s, from, to); });
}

static void casetypesin(state& st, std::size_t from, std::size_t to) {
  const globalfields globals(st.kb.casedef, true);
  passedvalues passed;
  for (std::size_t i = from; i < to; ++i) {
    const auto& c = st.kb.casebase[i];
    if (!c->problem) fatal(st, "Huh? NULL field list!");
    const bool plain = c->localdefs.empty();
    for (const fieldval* v = c->problem.get(); v != nullptr; v = v->next.get()) {
      if (plain && passed.holds(*v)) continue;
      checkfieldtype(st, globals, v->type(), v->name, c.get());
      if (v->type() == SYMBOLTYPE) checksymbol(st, globals, v->name, v->text(), c.get());
      if (plain) passed.add(*v);
    }
  }
}

void checkdoublefields(state& st) {
  namesakes scratch;
  scratch.names.clear();
  for (const fielddef& d : st.kb.casedef) scratch.names.emplace_back(d.name);
  const std::size_t first = scratch.first();
  if (first != NONE) {
    fatal(st, text("Error - Fieldname %s defined twice\n", st.kb.casedef[first].name));
  }
}

void checklocalfields(state& st) {
  checkinparts(st, [](state& s, std::size_t from, std::size_t to) { localfieldsin(s, from, to); });
}

static void localfieldsin(state& st, std::size_t from, std::size_t to) {
  const globalfields globals(st.kb.casedef, true);
  namesakes defnames;
  namesakes symbols;
  solutionnames solution;
  for (std::size_t k = from; k < to; ++k) {
    const auto& c = st.kb.casebase[k];
    const std::vector<fielddef>& locals = c->localdefs;
    if (locals.empty()) continue;
    defnames.names.clear();
    for (const fielddef& l : locals) defnames.names.emplace_back(l.name);
    defnames.mark();
    solution.reset(c->solution.get(), locals.size() > PAIRLIMIT);
    for (std::size_t i = 0; i < locals.size(); ++i) {
      const fielddef& l = locals[i];
      if (globals.find(l.name) != nullptr) {
        fatal(st, text("Error - field %s is a global field in case %s\n", l.name, c->name));
      }
      if (defnames.flags[i] != 0) {
        fatal(st, text("Error - field %s is defined twice in case %s\n", l.name, c->name));
      }
      if (solution.has(l.name)) {
        fatal(st, text("Error - locally defined field %s is used in solution in case %s\n", l.name,
                       c->name));
      }
      if (l.type == SYMBOLTYPE) {
        symbols.fill(l.symbols);
        const std::size_t first = symbols.first();
        if (first != NONE) {
          fatal(st,
                text("Error - symbol %s is defined twice in case %s\n", l.symbols[first], c->name));
        }
      }
    }
  }
}

// The first value of a short chain whose field has a later namesake, or
// null; `longer` when the chain has more than PAIRLIMIT values. Field names
// are interned, so the pairs compare as pointers.
static const fieldval* firstreused(const fieldval* chain, bool& longer) {
  const fieldval* values[PAIRLIMIT];
  std::size_t n = 0;
  for (const fieldval* v = chain; v != nullptr; v = v->next.get()) {
    if (n == PAIRLIMIT) {
      longer = true;
      return nullptr;
    }
    values[n++] = v;
  }
  longer = false;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (values[i]->name == values[j]->name) return values[i];
    }
  }
  return nullptr;
}

void checkmultipleuses(state& st) {
  checkinparts(st, [](state& s, std::size_t from, std::size_t to) { multipleusesin(s, from, to); });
}

static void multipleusesin(state& st, std::size_t from, std::size_t to) {
  namesakes scratch;
  for (std::size_t i = from; i < to; ++i) {
    const auto& c = st.kb.casebase[i];
    for (const fieldval* chain : {c->problem.get(), c->solution.get()}) {
      bool longer = false;
      if (const fieldval* reused = firstreused(chain, longer)) {
        fatal(st, text("Error - field %s used twice in case %s\n", reused->name.str(), c->name));
      }
      if (!longer) continue;
      scratch.fillchain(chain);
      const std::size_t first = scratch.first();
      if (first != NONE) {
        const std::string name(scratch.names[first]);
        fatal(st, text("Error - field %s used twice in case %s\n", name, c->name));
      }
    }
  }
}

namespace {

// The place of the first case, in casebase order, whose name a later case
// has too, or NONE.
std::size_t firstsharedname(const std::deque<std::unique_ptr<caseinst>>& cases,
                            unsigned threads) {
  const std::size_t n = cases.size();
  if (n < 2) return NONE;
  if (n >= MOSTNAMED) {
    namesakes scratch;
    scratch.names.reserve(n);
    for (const auto& c : cases) scratch.names.emplace_back(c->name);
    return scratch.first();
  }
  std::size_t best = NONE;
  for (const auto& [later, first] : namesakesof(cases, threads)) best = std::min(best, first);
  return best;
}

}  // namespace

void checkcasenames(state& st) {
  std::size_t first;
  try {
    first = firstsharedname(st.kb.casebase, partsof(st).threads);
  } catch (const std::bad_alloc&) {
    first = firstsharedname(st.kb.casebase, 1);  // the threads' tables found no room
  }
  if (first != NONE) {
    fatal(st, text("Error - case name %s is not unique\n", st.kb.casebase[first]->name));
  }
}

void checkenumerations(state& st) {
  if (st.kb.casedef.empty()) fatal(st, "Huh? NULL definition list!");
  namesakes scratch;
  for (const fielddef& d : st.kb.casedef) {
    if (d.type != SYMBOLTYPE) continue;
    if (symbolcount(d.symbols) < 2) {
      fatal(st, text("Error - field %s enumeration list needs at least two values\n", d.name));
    }
    scratch.fill(d.symbols);
    scratch.mark();
    for (std::size_t i = 0; i < d.symbols.size(); ++i) {
      if (d.symbols[i] == d.name) {
        fatal(st, text("Error - fieldname %s in enumeration list\n", d.name));
      }
      if (scratch.flags[i] != 0) {
        fatal(st, text("Error - enumeration list contains %s defined twice\n", d.symbols[i]));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Index block, modification definitions and rules

void checkglobaltype(state& st, const std::string& field, const short expected) {
  checkglobaltype(st, globalfields(st.kb.casedef, false), field, expected);
}

void checkindexblock(state& st) {
  const globalfields globals(st.kb.casedef, true);
  for (const indexdef& d : st.kb.indexdefs) {
    if (globals.find(d.name) == nullptr) {
      fatal(st, text("Error - Fieldname %s not defined in case definition\n", d.name));
    }
    checkglobaltype(st, globals, d.name, SYMBOLTYPE);
  }
}

void checkmoddefs(state& st) {
  const globalfields globals(st.kb.casedef, true);
  namesakes scratch;
  for (const moddef& m : st.kb.moddefs) {
    if (m.type == NUMBERTYPE) {
      if (globals.find(m.fieldname) == nullptr) {
        fatal(st, text("Error - Fieldname %s not defined in case definition\n", m.fieldname));
      }
      checkglobaltype(st, globals, m.fieldname, NUMBERTYPE);
    } else if (m.type == SYMBOLTYPE) {
      scratch.fill(m.symbols);
      scratch.mark();
      for (std::size_t i = 0; i < m.symbols.size(); ++i) {
        if (m.symbols[i] == m.absname) {
          fatal(st, text("Error - abstraction value %s included in similarity list\n", m.absname));
        }
        if (scratch.flags[i] != 0) {
          fatal(st, text("Error - similarity list contains %s defined twice\n", m.symbols[i]));
        }
      }
    }
  }
  // checkabstractionnames: similarity ranges take no part.
  scratch.names.clear();
  for (const moddef& m : st.kb.moddefs) {
    if (m.type == SYMBOLTYPE) scratch.names.emplace_back(m.absname);
  }
  const std::size_t first = scratch.first();
  if (first != NONE) {
    const std::string name(scratch.names[first]);
    fatal(st, text("Error - doubly defined abstraction symbol %s\n", name));
  }
}

void checkrules(state& st, const std::vector<repairrule>& rules, const caseinst* c) {
  if (rules.empty()) return;
  const globalfields globals(st.kb.casedef, true);
  rulechecker(st, globals).checkrules(rules, c);
}

void checklocalrules(state& st) {
  checkinparts(st, [](state& s, std::size_t from, std::size_t to) {
    const globalfields globals(s.kb.casedef, true);
    rulechecker checker(s, globals);
    for (std::size_t i = from; i < to; ++i) {
      const auto& c = s.kb.casebase[i];
      checker.checkrules(c->localrules, c.get());
    }
  });
}

void checkreselect(state& st) {
  for (const repairrule& r : st.kb.preprocessrules) {
    for (const replist& a : r.actions) {
      if (a.reselect == 1) {
        fatal(st, text("\nError - preprocessing rule %s contains reselect\n", r.name));
      }
    }
  }
}

}  // namespace veltran
