// Reading whole case files in-process, and compact renderings of the trees
// the reader builds, so that a test can state a tree in one line.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "kb/records.h"
#include "kb/state.h"
#include "reader/reader.h"
#include "support/fixture.h"

namespace veltran::readertest {

struct reading {
  std::unique_ptr<testing::harness> h = std::make_unique<testing::harness>();
  int code = -1;  // -1: read without fault
  std::string err;
  knowledgebase& kb() const { return h->st.kb; }
};

inline reading readtext(const std::string& text) {
  reading r;
  r.code = r.h->ends([&] { readcasefile(r.h->st, text); });
  r.err = r.h->err.str();
  return r;
}

inline std::string syntaxerrorat(long line) {
  return "Error reading case file - syntax error\nLine no " + std::to_string(line);
}

inline std::string readingerrorat(const std::string& message, long line) {
  return "Error reading case file - " + message + "\nLine no " + std::to_string(line);
}

inline std::string number(float n) {
  std::ostringstream s;
  s << n;
  return s.str();
}

// [a 'b' 3 [c]]
inline std::string render(const listitem* item) {
  std::string s = "[";
  for (const listitem* i = item; i; i = i->next.get()) {
    if (i != item) s += " ";
    switch (i->type()) {
      case SYMBOLTYPE:
        s += i->text();
        break;
      case STRINGTYPE:
        s += "'" + i->text() + "'";
        break;
      case NUMBERTYPE:
        s += number(i->number());
        break;
      case LISTTYPE:
        s += render(i->list());
        break;
      default:
        s += "?";
        break;
    }
  }
  return s + "]";
}

// Prefix form: (+ a b), (neg a), (^ a b).
inline std::string render(const exprnode* e) {
  if (!e) return "null";
  static const char* const ops[] = {"", "", "+", "-", "*", "/", "neg", "^"};
  switch (e->op) {
    case EXPR_NUMBER:
      return number(e->number);
    case EXPR_FIELD:
      return e->name;
    case EXPR_NEG:
      return "(neg " + render(e->left.get()) + ")";
    default:
      return std::string("(") + ops[e->op] + " " + render(e->left.get()) + " " +
             render(e->right.get()) + ")";
  }
}

inline std::string render(const accessnode* a) {
  if (!a) return "null";
  switch (a->kind) {
    case 1:
      return a->name;
    case 2:
      return "hd(" + render(a->inner.get()) + ")";
    case 3:
      return "tl(" + render(a->inner.get()) + ")";
    default:
      return "?";
  }
}

inline std::string relopname(short relop) {
  switch (relop) {
    case RELOP_EQ:
      return "=";
    case RELOP_NE:
      return "!=";
    case RELOP_LT:
      return "<";
    case RELOP_GT:
      return ">";
    case RELOP_LE:
      return "<=";
    case RELOP_GE:
      return ">=";
    default:
      return "?";
  }
}

inline std::string render(const testnode* t) {
  std::string left = t->onlist ? render(t->access.get()) : t->fieldname;
  if (t->undef) return "{" + left + " is undefined}";
  switch (t->type) {
    case SYMBOLTYPE:
      return "{" + left + " is " + t->text + "}";
    case STRINGTYPE:
      return "{" + left + " is '" + t->text + "'}";
    case LISTTYPE:
      return "{" + left + " is " + render(t->list.get()) + "}";
    case NUMBERTYPE:
      return "{" + (t->onlist ? left : render(t->lexpr.get())) + " " + relopname(t->relop) + " " +
             render(t->rexpr.get()) + "}";
    default:
      return "{?}";
  }
}

// or(a, b), and(a, b), not(a); tests in braces.
inline std::string render(const combnode* c) {
  if (!c) return "null";
  switch (c->op) {
    case COMB_TEST:
      return render(c->test.get());
    case COMB_OR:
      return "or(" + render(c->left.get()) + ", " + render(c->right.get()) + ")";
    case COMB_AND:
      return "and(" + render(c->left.get()) + ", " + render(c->right.get()) + ")";
    case COMB_NOT:
      return "not(" + render(c->left.get()) + ")";
    default:
      return "?";
  }
}

// A minimal valid file around the parts a test is about. The case
// definition and index take lines 1 to 6.
inline const std::string kbhead =
    "case definition is\n"
    "field x type is number;\n"
    "end;\n"
    "index definition is\n"
    "index on x;\n"
    "end;\n";

inline const std::string onecase =
    "case instance c is\n"
    "x = 1;\n"
    "solution is\n"
    "y = 2;\n"
    "end;\n";

// A global repair rule whose condition starts on line 10.
inline std::string withcondition(const std::string& condition) {
  return kbhead + "repair rule definition is\nrepair rule r is\nwhen\n" + condition +
         "\nthen\nrepair;\nend;\nend;\n" + onecase;
}

// A global repair rule whose actions start on line 10.
inline std::string withactions(const std::string& actions) {
  return kbhead + "repair rule definition is\nrepair rule r is\nwhen x > 1 then\n" + actions +
         "\nend;\nend;\n" + onecase;
}

}  // namespace veltran::readertest
