// The builders of the unit tests: knowledge-base records, values, lists,
// conditions and actions made by hand, so that each test shows exactly the
// records it is about, and fixtures over string streams.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kb/chains.h"
#include "kb/records.h"
#include "kb/state.h"
#include "support/fixture.h"

namespace veltran::testing {

// ---- Definitions, lists and cases ----

inline fielddef deffield(const std::string& name, short type, float weight = 1.0f,
                         std::vector<std::string> symbols = {}) {
  fielddef f;
  // Only the name, type, symbols and the two weights are set; the rest keeps the defaults of
  // fielddef.
  f.name = name;
  f.type = type;
  // Both weights start equal, as in a field whose weight no action has changed yet. def() further
  // down sets neither and leaves them to the defaults of fielddef.
  f.weight = f.baseweight = weight;
  f.symbols = std::move(symbols);
  return f;
}

inline moddef abstraction(const std::string& name, std::vector<std::string> members) {
  moddef m;
  m.type = SYMBOLTYPE;
  m.absname = name;
  m.symbols = std::move(members);
  return m;
}

// The bounds are stored just as given, with no check that low is not above high.
inline moddef similarrange(const std::string& field, float low, float high) {
  moddef m;
  m.type = NUMBERTYPE;
  m.fieldname = field;
  m.low = low;
  m.high = high;
  return m;
}

// Declared ahead of its definition because the conversion operator in item calls it. The words
// "struct item" in the parameter also introduce that type, which is still incomplete here.
std::unique_ptr<listitem> makelist(const std::vector<struct item>& items);

// A list item described by value: sym("a"), str("x"), num(3), sub({...}).
// It becomes a one-item list wherever a list is wanted; items(...) makes a
// list of several.
struct item {
  // Decides which of the other members counts: text for symbols and strings, number for numbers,
  // items for nested lists. makelist() ignores the others.
  short type;
  std::string text;
  float number = 0.0f;
  std::vector<item> items;

  // Builds a new list at each conversion and leaves the item as it is, so one item can serve
  // several calls. It lets ilist("f", sym("a")) take an item where a list is expected.
  operator std::unique_ptr<listitem>() const { return makelist({*this}); }  // NOLINT: by design
};
inline item sym(const std::string& s) { return {SYMBOLTYPE, s, 0.0f, {}}; }
inline item str(const std::string& s) { return {STRINGTYPE, s, 0.0f, {}}; }
inline item num(float n) { return {NUMBERTYPE, "", n, {}}; }
// sub({}) describes a nested list without items, which differs from having no item at all.
inline item sub(std::vector<item> items) { return {LISTTYPE, "", 0.0f, std::move(items)}; }

// Turns descriptions into linked records in the same order. An empty vector gives a null pointer,
// which is how an empty list looks throughout these builders.
inline std::unique_ptr<listitem> makelist(const std::vector<item>& items) {
  poolptr<listitem> head;
  // link points at the empty slot to fill next: first head, then the next pointer of the item just
  // added. So the first item needs no special case and nothing is walked twice.
  poolptr<listitem>* link = &head;
  for (const item& i : items) {
    switch (i.type) {
      case SYMBOLTYPE:
        *link = newsymbolitem(i.text);
        break;
      case STRINGTYPE:
        *link = newstringitem(i.text);
        break;
      case NUMBERTYPE:
        *link = newnumberitem(i.number);
        break;
      // LISTTYPE lands here, and so would an unknown type. The nested items are built first by
      // recursion; for sub({}) the inner list passed on is null.
      default:
        *link = newlistitem(makelist(i.items));
        break;
    }
    link = &(*link)->next;
  }
  return head;
}

// A list of the items in the order given: items(sym("a"), num(3)).
template <typename... Items>
std::unique_ptr<listitem> items(const Items&... parts) {
  // The braces choose the initializer-list constructor of vector, so each part becomes one
  // element. items(sym("a"), sub({num(1), num(2)})) renders as [a [1 2]], and items() gives a null
  // list.
  return makelist(std::vector<item>{item(parts)...});
}

// The description of a list made already.
inline std::vector<item> describe(const listitem* list) {
  std::vector<item> result;
  for (; list; list = list->next.get()) {
    if (list->type() == LISTTYPE)
      result.push_back({LISTTYPE, "", 0.0f, describe(list->list())});
    else
      result.push_back({list->type(), list->text().str(), list->number(), {}});
  }
  return result;
}
// (A template, so that a braced list of items always means the other form.)
template <typename List>
requires std::same_as<List, std::unique_ptr<listitem>> item sub(const List& list) {
  return {LISTTYPE, "", 0.0f, describe(list.get())};
}

// Appends a value to a chain.
inline void put(poolptr<fieldval>& chain, std::unique_ptr<fieldval> value) {
  *chainend(chain) = std::move(value);
}

// A stored case at the end of the casebase.
inline caseinst& storedcase(state& st, const std::string& name) {
  st.kb.casebase.push_back(newcaseinst(name));
  // The reference is to the case itself, not to its slot in the casebase, so a test can go on to
  // fill the case through it.
  return *st.kb.casebase.back();
}

// The usercase of the consultation.
inline caseinst& usercase(state& st) {
  // A second call replaces the usercase, so a reference from an earlier call must not be used
  // after it.
  st.cs.usercase = newcaseinst("usercase");
  return *st.cs.usercase;
}

// Takes a sequence of plain case pointers, none of them null, and keeps their order, so a test can
// compare a ranking with a list of names.
template <typename Cases>
std::vector<std::string> names(const Cases& cases) {
  std::vector<std::string> result;
  for (const caseinst* c : cases) result.push_back(c->name);
  return result;
}

// ---- Values, conditions and actions for the checks ----

struct value {
  std::string name;
  // chain() builds symbols and strings from text; any other type, list types included, becomes a
  // number value.
  short type;
  std::string text;  // symbol or string; unused for numbers
};

// With two arguments this describes a field value for chain(); the one-argument sym() describes a
// list item.
inline value sym(std::string name, std::string symbol) {
  return {std::move(name), SYMBOLTYPE, std::move(symbol)};
}
inline value str(std::string name, std::string text) {
  return {std::move(name), STRINGTYPE, std::move(text)};
}
// Carries no number, because chain() gives each number value 1.0.
inline value numval(std::string name) { return {std::move(name), NUMBERTYPE, ""}; }

// Links the values in the order given, by the same moving slot as makelist(). An empty vector
// gives a null chain.
inline std::unique_ptr<fieldval> chain(const std::vector<value>& values) {
  poolptr<fieldval> head;
  poolptr<fieldval>* end = &head;
  for (const value& v : values) {
    switch (v.type) {
      case SYMBOLTYPE:
        *end = newsymbolval(v.name, v.text);
        break;
      case STRINGTYPE:
        *end = newstringval(v.name, v.text);
        break;
      // The checks look at names and types, so a fixed number is enough here.
      default:
        *end = newnumberval(v.name, 1.0f);
        break;
    }
    end = &(*end)->next;
  }
  return head;
}

inline fielddef def(std::string name, short type, std::vector<std::string> symbols = {}) {
  fielddef d;
  d.name = std::move(name);
  d.type = type;
  d.symbols = std::move(symbols);
  return d;
}

// Tests.
inline std::unique_ptr<combnode> leaf(std::unique_ptr<testnode> t) {
  auto n = std::make_unique<combnode>();
  // The op tells a leaf from an inner node: a leaf holds a test and leaves left and right unset,
  // while comb() does the opposite.
  n->op = COMB_TEST;
  n->test = std::move(t);
  return n;
}
// An operator with one operand takes it on the left and leaves the right side null, as cnot()
// does.
inline std::unique_ptr<combnode> comb(short op, std::unique_ptr<combnode> l,
                                      std::unique_ptr<combnode> r = nullptr) {
  auto n = std::make_unique<combnode>();
  n->op = op;
  n->left = std::move(l);
  n->right = std::move(r);
  return n;
}
// Fills only text, so it suits symbol and string tests; ilist() builds the list variant.
inline std::unique_ptr<combnode> istest(std::string field, short type, std::string text) {
  auto t = std::make_unique<testnode>();
  t->fieldname = std::move(field);
  t->type = type;
  t->text = std::move(text);
  return leaf(std::move(t));
}
inline std::unique_ptr<combnode> undeftest(std::string field) {
  auto t = std::make_unique<testnode>();
  t->fieldname = std::move(field);
  // The flag stands in for a comparison value: type and text keep their defaults.
  t->undef = 1;
  return leaf(std::move(t));
}
// Names its field inside the left expression and leaves fieldname unset, so code that gathers the
// fields of a condition has to look into expressions to find it.
inline std::unique_ptr<combnode> numbertest(std::string field) {
  auto t = std::make_unique<testnode>();
  t->type = NUMBERTYPE;
  t->relop = RELOP_GT;
  t->lexpr = std::make_unique<exprnode>();
  t->lexpr->op = EXPR_FIELD;
  t->lexpr->name = std::move(field);
  // A default expression node, there only so that the right side is not null. Where the compared
  // number matters, use cmp() with enumber().
  t->rexpr = std::make_unique<exprnode>();
  return leaf(std::move(t));
}

// Actions.
inline replist change(std::string field, short type, std::string text = "") {
  replist a;
  a.fieldname = std::move(field);
  a.type = type;
  a.text = std::move(text);
  return a;
}
inline replist evaluate(std::string field) {
  replist a;
  a.fieldname = std::move(field);
  a.type = NUMBERTYPE;
  // Present but left at its defaults; aevaluate() takes a real expression.
  a.expr = std::make_unique<exprnode>();
  return a;
}
inline replist toundefined(std::string field) {
  replist a;
  a.fieldname = std::move(field);
  a.undef = 1;
  return a;
}
// The name of the list travels in the text member, and the name of the abstraction in absname.
inline replist extract(std::string field, std::string abs, std::string list) {
  replist a;
  a.fieldname = std::move(field);
  a.type = SYMBOLTYPE;
  a.extract = 1;
  a.absname = std::move(abs);
  a.text = std::move(list);
  return a;
}
inline replist chweight(std::string field) {
  replist a;
  a.fieldname = std::move(field);
  a.chweight = 1;
  // A fixed weight for tests that do not depend on its value; aweight() lets the test choose.
  a.weight = 2.0f;
  return a;
}
// The caller picks the member by pointer, so one builder serves every short flag of replist. All
// else stays at its defaults.
inline replist flagged(short replist::*flag) {
  replist a;
  a.*flag = 1;
  return a;
}

// Takes over the condition and the actions. Build the vector with actions(), which moves its
// parts.
inline repairrule rule(std::string name, std::unique_ptr<combnode> condition,
                       std::vector<replist> actions) {
  repairrule r;
  r.name = std::move(name);
  r.condition = std::move(condition);
  r.actions = std::move(actions);
  return r;
}

// A harness with a knowledge base built up by the test.
struct kbharness : harness {
  // Stores a complete case, unlike storedcase(), which adds one for the test to fill. Without a
  // solution argument the solution chain is null.
  caseinst& addcase(const std::string& name, const std::vector<value>& problem,
                    const std::vector<value>& solution = {}) {
    auto c = newcaseinst(name);
    c->problem = chain(problem);
    c->solution = chain(solution);
    st.kb.casebase.push_back(std::move(c));
    return *st.kb.casebase.back();
  }

  // The exit code and the error text of a piece of work; code -1 when it
  // returned.
  std::pair<int, std::string> run(const std::function<void()>& work) {
    // Clears what earlier work wrote, so that the text returned belongs to this call alone.
    err.str("");
    // The work has to finish before the error stream is read.
    const int code = ends(work);
    return {code, err.str()};
  }
};

// Actions in the order given.
template <typename... Actions>
std::vector<replist> actions(Actions... parts) {
  // Filled by moving one part at a time: a braced list would copy each replist, along with the
  // expressions and lists it owns.
  std::vector<replist> v;
  (v.push_back(std::move(parts)), ...);
  return v;
}

// ---- Expressions, conditions and actions for adaptation ----

// Expressions.
inline std::unique_ptr<exprnode> enumber(float n) {
  auto e = std::make_unique<exprnode>();
  e->op = EXPR_NUMBER;
  e->number = n;
  return e;
}
inline std::unique_ptr<exprnode> efield(const std::string& name) {
  auto e = std::make_unique<exprnode>();
  e->op = EXPR_FIELD;
  e->name = name;
  return e;
}
// As in comb(), a single operand goes on the left and the right stays null; eneg() relies on this.
inline std::unique_ptr<exprnode> eop(short op, std::unique_ptr<exprnode> l,
                                     std::unique_ptr<exprnode> r = nullptr) {
  auto e = std::make_unique<exprnode>();
  e->op = op;
  e->left = std::move(l);
  e->right = std::move(r);
  return e;
}
inline std::unique_ptr<exprnode> eneg(std::unique_ptr<exprnode> x) {
  return eop(EXPR_NEG, std::move(x));
}

// List access: acc("x"), hd(acc("x")), tl(...).
inline std::unique_ptr<accessnode> acc(const std::string& name) {
  auto a = std::make_unique<accessnode>();
  // Kind 1 ends the nesting and carries the name; kinds 2 and 3 carry an inner access instead.
  // hd(tl(acc("x"))) is kind 2 around kind 3 around kind 1 named x.
  a->kind = 1;
  a->name = name;
  return a;
}
inline std::unique_ptr<accessnode> hd(std::unique_ptr<accessnode> inner) {
  auto a = std::make_unique<accessnode>();
  a->kind = 2;
  a->inner = std::move(inner);
  return a;
}
inline std::unique_ptr<accessnode> tl(std::unique_ptr<accessnode> inner) {
  auto a = std::make_unique<accessnode>();
  a->kind = 3;
  a->inner = std::move(inner);
  return a;
}

// Tests, as condition leaves.
inline std::unique_ptr<combnode> isym(const std::string& f, const std::string& s) {
  auto t = std::make_unique<testnode>();
  t->fieldname = f;
  t->type = SYMBOLTYPE;
  t->text = s;
  return leaf(std::move(t));
}
inline std::unique_ptr<combnode> istr(const std::string& f, const std::string& s) {
  auto t = std::make_unique<testnode>();
  t->fieldname = f;
  t->type = STRINGTYPE;
  t->text = s;
  return leaf(std::move(t));
}
// Takes over the list. A single item converts by itself, and items() without arguments passes a
// null list.
inline std::unique_ptr<combnode> ilist(const std::string& f, std::unique_ptr<listitem> l) {
  auto t = std::make_unique<testnode>();
  t->fieldname = f;
  t->type = LISTTYPE;
  t->list = std::move(l);
  return leaf(std::move(t));
}
inline std::unique_ptr<combnode> iundef(const std::string& f) {
  auto t = std::make_unique<testnode>();
  t->fieldname = f;
  t->undef = 1;
  return leaf(std::move(t));
}
// Has no fieldname: the fields are those named in the two expressions, as in cmp(efield("a"),
// RELOP_GT, enumber(5)).
inline std::unique_ptr<combnode> cmp(std::unique_ptr<exprnode> l, short relop,
                                     std::unique_ptr<exprnode> r) {
  auto t = std::make_unique<testnode>();
  t->type = NUMBERTYPE;
  t->lexpr = std::move(l);
  t->relop = relop;
  t->rexpr = std::move(r);
  return leaf(std::move(t));
}
// A test with a list access on the left: the symbol, string, list or number
// variant by the type given.
inline std::unique_ptr<combnode> onlist(std::unique_ptr<accessnode> a, short type,
                                        const std::string& text = "",
                                        std::unique_ptr<listitem> l = nullptr, short relop = 0,
                                        std::unique_ptr<exprnode> r = nullptr) {
  // The access replaces both fieldname and lexpr. A number test needs the last two arguments, as
  // in onlist(hd(acc("x")), NUMBERTYPE, "", nullptr, RELOP_GT, enumber(3)).
  auto t = std::make_unique<testnode>();
  t->type = type;
  t->onlist = 1;
  t->access = std::move(a);
  t->text = text;
  t->list = std::move(l);
  t->relop = relop;
  t->rexpr = std::move(r);
  return leaf(std::move(t));
}
inline std::unique_ptr<combnode> cor(std::unique_ptr<combnode> l, std::unique_ptr<combnode> r) {
  return comb(COMB_OR, std::move(l), std::move(r));
}
inline std::unique_ptr<combnode> cand(std::unique_ptr<combnode> l, std::unique_ptr<combnode> r) {
  return comb(COMB_AND, std::move(l), std::move(r));
}
inline std::unique_ptr<combnode> cnot(std::unique_ptr<combnode> x) {
  return comb(COMB_NOT, std::move(x));
}

// Actions.
inline replist achange(const std::string& f, short type, const std::string& text = "",
                       std::unique_ptr<listitem> l = nullptr) {
  // Fills text and list alike; the caller passes the one that fits the type and leaves the other
  // empty.
  replist a;
  a.fieldname = f;
  a.type = type;
  a.text = text;
  a.list = std::move(l);
  return a;
}
inline replist aevaluate(const std::string& f, std::unique_ptr<exprnode> e) {
  replist a;
  a.fieldname = f;
  a.type = NUMBERTYPE;
  a.expr = std::move(e);
  return a;
}
inline replist aonlist(std::unique_ptr<accessnode> access, short type, const std::string& text = "",
                       std::unique_ptr<listitem> l = nullptr,
                       std::unique_ptr<exprnode> e = nullptr) {
  replist a;
  // Marks that the target is given by access, so fieldname stays unset. Of text, list and
  // expression, the type tells which one matters.
  a.onlist = 1;
  a.access = std::move(access);
  a.type = type;
  a.text = text;
  a.list = std::move(l);
  a.expr = std::move(e);
  return a;
}
inline replist aundef(const std::string& f) {
  replist a;
  a.fieldname = f;
  a.undef = 1;
  return a;
}
inline replist aextract(const std::string& f, const std::string& abs, const std::string& l) {
  replist a;
  a.fieldname = f;
  a.type = SYMBOLTYPE;
  a.extract = 1;
  a.absname = abs;
  // The third argument names a list and is stored in text, not in the list member.
  a.text = l;
  return a;
}
inline replist aweight(const std::string& f, float w) {
  replist a;
  a.fieldname = f;
  a.chweight = 1;
  a.weight = w;
  return a;
}
inline replist arepair() {
  replist a;
  a.repair = 1;
  return a;
}
inline replist areselect() {
  replist a;
  a.reselect = 1;
  return a;
}
// The items travel in list; fieldname and type keep their defaults.
inline replist apr(std::unique_ptr<listitem> l) {
  replist a;
  a.pr = 1;
  a.list = std::move(l);
  return a;
}

// A compact rendering of a list or a chain for comparisons in tests:
// symbols bare, strings quoted, numbers by %g, lists in brackets.
inline std::string render(const listitem* item) {
  std::string s = "[";
  for (; item; item = item->next.get()) {
    if (s.size() > 1) s += " ";
    switch (item->type()) {
      case SYMBOLTYPE:
        s += item->text();
        break;
      case STRINGTYPE:
        s += "'" + item->text() + "'";
        break;
      case NUMBERTYPE:
        s += format("%g", static_cast<double>(item->number()));
        break;
      case LISTTYPE:
        s += render(item->list());
        break;
      default:
        s += "?";
        break;
    }
  }
  return s + "]";
}
inline std::string render(const fieldval* v) {
  std::string s;
  for (; v; v = v->next.get()) {
    if (!s.empty()) s += " ";
    s += v->name + "=";
    switch (v->type()) {
      case SYMBOLTYPE:
        s += v->text();
        break;
      case STRINGTYPE:
        s += "'" + v->text() + "'";
        break;
      case NUMBERTYPE:
        s += format("%g", static_cast<double>(v->number()));
        break;
      case LISTTYPE:
        s += render(v->list());
        break;
      default:
        s += "?";
        break;
    }
  }
  return s;
}

// A state over string streams with a working case of its own.
class adaptfixture : public ::testing::Test {
 protected:
  // The streams are declared before st because its constructor takes them; being destroyed in
  // reverse order, they also outlive it.
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  state st{in, out, err};
  // The fixture owns this case and the state gets only a plain pointer to it. A test that replaces
  // work must set workingcase again.
  std::unique_ptr<caseinst> work = newcaseinst("work");

  // Runs before each test body, on a new fixture object, so no test sees the records of another. A
  // derived fixture that overrides it has to call this one too.
  void SetUp() override {
    st.cs.usercase = newcaseinst("usercase");
    st.cs.workingcase = work.get();
  }

  // Symbols come before the weight here, the other way round from deffield().
  fielddef& define(const std::string& name, short type, std::vector<std::string> symbols = {},
                   float weight = 1.0f) {
    fielddef d;
    d.name = name;
    d.type = type;
    d.symbols = std::move(symbols);
    d.weight = d.baseweight = weight;
    st.kb.casedef.push_back(std::move(d));
    // Refers to the stored record and not to the local d, which has been moved from, so changes
    // made through it reach the knowledge base.
    return st.kb.casedef.back();
  }

  // Adds the record to the knowledge base. Inside the fixture this name hides the free
  // abstraction(), which only returns one.
  void abstraction(const std::string& name, std::vector<std::string> members) {
    moddef m;
    m.type = 3;
    m.absname = name;
    m.symbols = std::move(members);
    st.kb.moddefs.push_back(std::move(m));
  }

  // Runs f; the exit code it ended the program with, or -1 when it returned.
  int exitcode(const std::function<void()>& f) {
    // Catches exit_request alone; any other exception passes through and fails the test. The state
    // keeps whatever f changed before it ended.
    try {
      f();
    } catch (const exit_request& e) {
      return e.code;
    }
    return -1;
  }

  // Reads work directly, which is the case SetUp() made the working case, so it shows what an
  // adaptation did to the problem chain.
  std::string problem() const { return render(work->problem.get()); }
  std::string solution() const { return render(work->solution.get()); }
};

}  // namespace veltran::testing
