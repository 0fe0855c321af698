// Small builders for the records that adaptation works on, and a fixture
// with a state over string streams and a working case.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kb/records.h"
#include "kb/state.h"

namespace adapttest {

using namespace veltran;

// A list of items in the order given.
template <typename... Items>
std::unique_ptr<listitem> items(Items... parts) {
  std::unique_ptr<listitem> head;
  // The link variable points at the owner to fill next, first head and then the next of the item
  // just placed, so the argument order is kept without walking the chain. Each part must be a
  // single non-null item: a tail it brought along would be replaced by the following part. With no
  // arguments the fold does nothing and the result is null, the empty list.
  std::unique_ptr<listitem>* link = &head;
  ((*link = std::move(parts), link = &(*link)->next), ...);
  return head;
}

inline std::unique_ptr<listitem> sym(const std::string& s) { return newsymbolitem(s); }
inline std::unique_ptr<listitem> str(const std::string& s) { return newstringitem(s); }
inline std::unique_ptr<listitem> num(float n) { return newnumberitem(n); }
// Wraps a whole chain as one element, so items(sub(items(num(1), num(2))), sym("x")) is a list of
// two elements that renders as [[1 2] x].
inline std::unique_ptr<listitem> sub(std::unique_ptr<listitem> l) {
  return newlistitem(std::move(l));
}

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
// The right operand may be left out for a unary operation. The node takes ownership of both
// operands, so a tree is built from the inside out and freed with its root.
inline std::unique_ptr<exprnode> eop(short op, std::unique_ptr<exprnode> l,
                                     std::unique_ptr<exprnode> r = nullptr) {
  auto e = std::make_unique<exprnode>();
  e->op = op;
  e->left = std::move(l);
  e->right = std::move(r);
  return e;
}
// The operand of a negation sits in left, and right stays null.
inline std::unique_ptr<exprnode> eneg(std::unique_ptr<exprnode> x) {
  return eop(EXPR_NEG, std::move(x));
}

// List access: acc("x"), hd(acc("x")), tl(...).
inline std::unique_ptr<accessnode> acc(const std::string& name) {
  auto a = std::make_unique<accessnode>();
  // Kind 1 names a field and ends the nesting. Kinds 2 and 3 take the first element or the rest of
  // whatever inner yields, so hd(tl(acc("parts"))) on [wheel spare] first reduces the list to
  // [spare] and then picks spare.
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
inline std::unique_ptr<combnode> leaf(std::unique_ptr<testnode> t) {
  // Operators take combnode operands, so a bare test has to be wrapped before comb can join it to
  // others.
  auto c = std::make_unique<combnode>();
  c->op = COMB_TEST;
  c->test = std::move(t);
  return c;
}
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
  // The type is the one difference from isym, and it decides whether the text may also match as
  // the name of an abstraction.
  t->type = STRINGTYPE;
  t->text = s;
  return leaf(std::move(t));
}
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
  // No type or value is set, because the test asks just whether the field lacks a value.
  t->undef = 1;
  return leaf(std::move(t));
}
inline std::unique_ptr<combnode> cmp(std::unique_ptr<exprnode> l, short relop,
                                     std::unique_ptr<exprnode> r) {
  auto t = std::make_unique<testnode>();
  // The fieldname stays unset: the fields compared are named inside the two expressions.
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
  auto t = std::make_unique<testnode>();
  t->type = type;
  // This flag says that access selects the value instead of fieldname. The remaining arguments are
  // stored whatever the type is, so a caller fills in those its type needs, such as relop and r
  // for a number, and leaves the others at their defaults.
  t->onlist = 1;
  t->access = std::move(a);
  t->text = text;
  t->list = std::move(l);
  t->relop = relop;
  t->rexpr = std::move(r);
  return leaf(std::move(t));
}
inline std::unique_ptr<combnode> comb(short op, std::unique_ptr<combnode> l,
                                      std::unique_ptr<combnode> r = nullptr) {
  // The operator is stored unchecked, which lets a test build a node with an operator that does
  // not exist. For COMB_NOT the operand goes in left and right stays null.
  auto c = std::make_unique<combnode>();
  c->op = op;
  c->left = std::move(l);
  c->right = std::move(r);
  return c;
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
  // The new value comes from the expression, so text and list are left alone.
  a.expr = std::move(e);
  return a;
}
inline replist aonlist(std::unique_ptr<accessnode> access, short type, const std::string& text = "",
                       std::unique_ptr<listitem> l = nullptr,
                       std::unique_ptr<exprnode> e = nullptr) {
  replist a;
  // As with onlist for tests, the target is given by access and fieldname stays unset.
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
  // Here l is a plain string kept in text, not a list as in the other action builders.
  a.text = l;
  return a;
}
inline replist aweight(const std::string& f, float w) {
  replist a;
  a.fieldname = f;
  // A weight change is marked by its own flag and carries no value type.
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
inline replist apr(std::unique_ptr<listitem> l) {
  replist a;
  a.pr = 1;
  a.list = std::move(l);
  return a;
}

template <typename... Actions>
std::vector<replist> actions(Actions... parts) {
  // The actions are moved in one at a time, in argument order. A braced initializer would have to
  // copy them, which the lists, accesses and expressions they own do not allow.
  std::vector<replist> v;
  (v.push_back(std::move(parts)), ...);
  return v;
}

inline repairrule rule(const std::string& name, std::unique_ptr<combnode> condition,
                       std::vector<replist> acts) {
  repairrule r;
  r.name = name;
  r.condition = std::move(condition);
  r.actions = std::move(acts);
  return r;
}

// Appends a value at the end of a chain.
inline void add(std::unique_ptr<fieldval>& chain, std::unique_ptr<fieldval> v) {
  *chainend(chain) = std::move(v);
}

// A compact rendering of a list or a chain for comparisons in tests:
// symbols bare, strings quoted, numbers by %g, lists in brackets.
inline std::string render(const listitem* item) {
  // A null list renders as "[]". The opening bracket makes the size 1 from the start, so a size
  // above 1 means that something was written already and a space is due.
  std::string s = "[";
  for (; item; item = item->next.get()) {
    if (s.size() > 1) s += " ";
    switch (item->type) {
      case SYMBOLTYPE:
        s += item->text;
        break;
      case STRINGTYPE:
        s += "'" + item->text + "'";
        break;
      case NUMBERTYPE:
        // With %g at most six significant digits are shown, so a stored 0.3f appears as 0.3
        // although its exact value differs slightly.
        s += format("%g", static_cast<double>(item->number));
        break;
      case LISTTYPE:
        // Recursion gives a nested list brackets of its own.
        s += render(item->list.get());
        break;
      default:
        s += "?";
        break;
    }
  }
  return s + "]";
}
// Renders the values in chain order as name=value, for example colour=red note='red' size=5. An
// empty chain gives an empty string.
inline std::string render(const fieldval* v) {
  std::string s;
  for (; v; v = v->next.get()) {
    if (!s.empty()) s += " ";
    s += v->name + "=";
    switch (v->type) {
      case SYMBOLTYPE:
        s += v->text;
        break;
      case STRINGTYPE:
        s += "'" + v->text + "'";
        break;
      case NUMBERTYPE:
        s += format("%g", static_cast<double>(v->number));
        break;
      case LISTTYPE:
        s += render(v->list.get());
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
  // Members are constructed in the order declared, and st is built on the three streams, so they
  // must stay above it.
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  state st{in, out, err};
  // The fixture owns this case, and the state gets just a plain pointer to it in SetUp. A test
  // that replaces work must set st.cs.workingcase again.
  std::unique_ptr<caseinst> work = newcaseinst("work");

  // A derived fixture that overrides this has to call it, or the state has no working case.
  void SetUp() override {
    st.cs.usercase = newcaseinst("usercase");
    st.cs.workingcase = work.get();
  }

  fielddef& define(const std::string& name, short type, std::vector<std::string> symbols = {},
                   float weight = 1.0f) {
    fielddef d;
    d.name = name;
    d.type = type;
    d.symbols = std::move(symbols);
    // Both weights start equal, at 1 unless the caller gives another value.
    d.weight = d.baseweight = weight;
    st.kb.casedef.push_back(std::move(d));
    return st.kb.casedef.back();
  }

  // A member may itself be the name of an abstraction, which is how nested and even circular ones
  // are set up.
  void abstraction(const std::string& name, std::vector<std::string> members) {
    moddef m;
    m.type = 3;
    m.absname = name;
    m.symbols = std::move(members);
    st.kb.moddefs.push_back(std::move(m));
  }

  // Runs f; the exit code it ended the program with, or -1 when it returned.
  int exitcode(const std::function<void()>& f) {
    // The program ends by throwing exit_request, so a fatal fault can be tested without losing the
    // process. Exceptions of other types pass through and fail the test.
    try {
      f();
    } catch (const exit_request& e) {
      return e.code;
    }
    return -1;
  }

  // Both renderings read work directly, so they show changes made through the state's pointer as
  // well.
  std::string problem() const { return render(work->problem.get()); }
  std::string solution() const { return render(work->solution.get()); }
};

}  // namespace adapttest
