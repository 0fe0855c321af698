// Builds knowledge-base records by hand for the tests of the checks and the
// index, so that each test shows exactly the lists it is about.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kb/records.h"
#include "kb/state.h"
#include "support/fixture.h"

namespace veltran::testing {

// A field value as a test writes it down; chain turns it into a record. The type picks the kind of
// record, and the number itself cannot be chosen.
struct value {
  std::string name;
  short type;
  std::string text;  // symbol or string; unused for numbers
};

inline value sym(std::string name, std::string symbol) {
  return {std::move(name), SYMBOLTYPE, std::move(symbol)};
}
inline value str(std::string name, std::string text) {
  return {std::move(name), STRINGTYPE, std::move(text)};
}
inline value num(std::string name) { return {std::move(name), NUMBERTYPE, ""}; }

// Links the values in the order given and returns the owner of the whole chain, or null for an
// empty list. end points at the pointer to fill next, first head and then the next of the newest
// node, so the first value needs no special case.
inline std::unique_ptr<fieldval> chain(const std::vector<value>& values) {
  std::unique_ptr<fieldval> head;
  std::unique_ptr<fieldval>* end = &head;
  for (const value& v : values) {
    switch (v.type) {
      case SYMBOLTYPE:
        *end = newsymbolval(v.name, v.text);
        break;
      case STRINGTYPE:
        *end = newstringval(v.name, v.text);
        break;
      // Any type other than symbol or string lands here, a list type included, and becomes the
      // number 1.
      default:
        *end = newnumberval(v.name, 1.0f);
        break;
    }
    // Must follow the assignment above, since it reaches into the node just stored.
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

// The name goes into absname and fieldname is left unset; range below does the reverse. The type
// tells the two kinds apart.
inline moddef abstraction(std::string name, std::vector<std::string> symbols) {
  moddef m;
  m.type = SYMBOLTYPE;
  m.absname = std::move(name);
  m.symbols = std::move(symbols);
  return m;
}

inline moddef range(std::string field, float low, float high) {
  moddef m;
  m.type = NUMBERTYPE;
  m.fieldname = std::move(field);
  m.low = low;
  m.high = high;
  return m;
}

// Tests.
inline std::unique_ptr<combnode> leaf(std::unique_ptr<testnode> t) {
  // The test builders below all end here, so their results can be used as a whole condition or
  // passed to comb as an operand.
  auto n = std::make_unique<combnode>();
  n->op = COMB_TEST;
  n->test = std::move(t);
  return n;
}
// Takes over both operands. Leave out the right one for an operator that has a single operand.
inline std::unique_ptr<combnode> comb(short op, std::unique_ptr<combnode> l,
                                      std::unique_ptr<combnode> r = nullptr) {
  auto n = std::make_unique<combnode>();
  n->op = op;
  n->left = std::move(l);
  n->right = std::move(r);
  return n;
}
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
  t->undef = 1;
  return leaf(std::move(t));
}
// Builds "field > expression". The field is named inside the left expression and not in the test's
// own fieldname, so code that looks for the fields of a test has to walk the expressions to find
// it. The right side is an expression node with its default contents.
inline std::unique_ptr<combnode> numbertest(std::string field) {
  auto t = std::make_unique<testnode>();
  t->type = NUMBERTYPE;
  t->relop = RELOP_GT;
  t->lexpr = std::make_unique<exprnode>();
  t->lexpr->op = EXPR_FIELD;
  t->lexpr->name = std::move(field);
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
// The expression is a default node: it marks the action as a computed one, but its contents mean
// nothing to the test.
inline replist evaluate(std::string field) {
  replist a;
  a.fieldname = std::move(field);
  a.type = NUMBERTYPE;
  a.expr = std::make_unique<exprnode>();
  return a;
}
inline replist toundefined(std::string field) {
  replist a;
  a.fieldname = std::move(field);
  a.undef = 1;
  return a;
}
// Three names with different roles: field receives the result, abs is the abstraction, and list,
// the name of the list field, travels in text.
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
  a.weight = 2.0f;
  return a;
}
// Takes a pointer to the member to set, so flagged(&replist::repair) gives an action with just
// that flag raised and no field name.
inline replist flagged(short replist::*flag) {
  replist a;
  a.*flag = 1;
  return a;
}

inline repairrule rule(std::string name, std::unique_ptr<combnode> condition,
                       std::vector<replist> actions) {
  repairrule r;
  r.name = std::move(name);
  r.condition = std::move(condition);
  r.actions = std::move(actions);
  return r;
}

// The action is moved in because a braced list could only be copied from, and an action may own an
// expression.
inline std::vector<replist> actions1(replist a) {
  std::vector<replist> v;
  v.push_back(std::move(a));
  return v;
}
inline std::vector<replist> actions2(replist a, replist b) {
  std::vector<replist> v;
  v.push_back(std::move(a));
  v.push_back(std::move(b));
  return v;
}

// A harness with a knowledge base built up by the test.
struct kbharness : harness {
  // The casebase holds pointers, so the returned reference stays good when more cases are added,
  // and a test can go on to fill in local definitions or rules.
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
    // Emptied first, so a second run in the same test returns its own message and not the earlier
    // one as well.
    err.str("");
    const int code = ends(work);
    return {code, err.str()};
  }
};

}  // namespace veltran::testing
