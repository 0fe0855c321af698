#include "adapt/conditions.h"

#include <climits>
#include <cmath>
#include <ostream>
#include <unordered_set>
#include <vector>

#include "adapt/expr.h"
#include "check/lookups.h"
#include "kb/chains.h"
#include "retrieve/score.h"

namespace veltran {

// The solution chain is searched first, so a value there hides one of the same name in the problem
// chain. Null when neither chain has the field.
fieldval* currentvalue(caseinst& c, const std::string& name) {
  fieldval* v = findfieldval(name, c.solution.get());
  return v ? v : findfieldval(name, c.problem.get());
}

const fieldval* currentvalue(const caseinst& c, const std::string& name) {
  const fieldval* v = findfieldval(name, c.solution.get());
  return v ? v : findfieldval(name, c.problem.get());
}

static short holds(state& st, short relop, double l, double r) {
  switch (relop) {
    case RELOP_EQ:
      return l == r ? 1 : 0;
    case RELOP_NE:
      return l != r ? 1 : 0;
    case RELOP_LT:
      return l < r ? 1 : 0;
    case RELOP_GT:
      return l > r ? 1 : 0;
    case RELOP_LE:
      return l <= r ? 1 : 0;
    case RELOP_GE:
      return l >= r ? 1 : 0;
    default:
      fatal(st, "\n\nHuh? - combnode contains unknown operator\n\n");
  }
}

short listtest(state& st, const listitem* value, const listitem* literal) {
  // The weight is fixed at 1, so the field's own weight plays no part here. Truncation makes 0.9 a
  // 0, 1.7 a 1 and 2.3 a 2; of these only 1.7 satisfies a condition by itself.
  const double score = std::trunc(static_cast<double>(listscore(st, 1.0f, value, literal)));
  // A long list against a short literal can score beyond what a 16-bit truth
  // value holds; every value from 2 up means the same, so it is capped rather
  // than wrapped round to a value that would count as satisfied.
  if (score >= SHRT_MAX) return SHRT_MAX;
  return score > 0 ? static_cast<short>(score) : 0;
}

// A symbol test of a text: equal, or a member of the abstraction it names.
static short symbolmatches(state& st, const std::string& text, const std::string& symbol) {
  if (text == symbol) return 1;
  // Asked first because inabstraction ends in a fatal error for a name that has no modification
  // rule.
  if (isabstraction(st, symbol)) return static_cast<short>(inabstraction(st, symbol, text));
  return 0;
}

static short listaccesstest(state& st, const testnode& test) {
  short type = 0;
  const valueslot slot = resolveaccess(st, test.access.get(), type);
  if (!slot) return 0;
  if (type != test.type) return 0;
  switch (type) {
    case NUMBERTYPE: {
      const caseinst& w = *st.cs.workingcase;
      if (!canevaluate(st, test.rexpr.get(), w)) return 0;
      const double l = static_cast<double>(slot.element->number());
      return holds(st, test.relop, l, evalexpr(st, test.rexpr.get(), w));
    }
    case SYMBOLTYPE:
      return symbolmatches(st, slot.element->text(), test.text);
    case STRINGTYPE:
      return slot.element->text() == test.text ? 1 : 0;
    case LISTTYPE:
      return listtest(st, slot.list->get(), test.list.get());
    default:
      return 0;
  }
}

short matchtest(state& st, const testnode& test) {
  caseinst& w = *st.cs.workingcase;
  if (test.undef == 1) return currentvalue(w, test.fieldname) ? 0 : 1;
  if (test.onlist == 1) return listaccesstest(st, test);
  switch (test.type) {
    case SYMBOLTYPE: {
      const fieldval* v = currentvalue(w, test.fieldname);
      if (!v || (v->type() != SYMBOLTYPE && v->type() != STRINGTYPE)) return 0;
      return symbolmatches(st, v->text(), test.text);
    }
    case NUMBERTYPE: {
      if (!canevaluate(st, test.lexpr.get(), w)) return 0;
      if (!canevaluate(st, test.rexpr.get(), w)) return 0;
      const double l = evalexpr(st, test.lexpr.get(), w);
      const double r = evalexpr(st, test.rexpr.get(), w);
      return holds(st, test.relop, l, r);
    }
    case STRINGTYPE: {
      const fieldval* v = currentvalue(w, test.fieldname);
      if (!v || (v->type() != SYMBOLTYPE && v->type() != STRINGTYPE)) return 0;
      return v->text() == test.text ? 1 : 0;
    }
    case LISTTYPE: {
      const fieldval* v = currentvalue(w, test.fieldname);
      if (!v) return 0;
      return listtest(st, v->type() == LISTTYPE ? v->list() : nullptr, test.list.get());
    }
    default:
      fatal(st, "Huh? - Unknown type in combnode\n");
  }
}

short matchcombtree(state& st, const combnode* node) {
  if (!node) return 0;
  switch (node->op) {
    case COMB_TEST:
      return node->test ? matchtest(st, *node->test) : 0;
    case COMB_OR:
      // Only exactly 1 ends an "or" early. With 2 on the left and 0 on the right the result is 0:
      // the 2 is dropped.
      if (matchcombtree(st, node->left.get()) == 1) return 1;
      return matchcombtree(st, node->right.get());
    case COMB_AND:
      // Only 0 stops an "and": a list test worth 2 lets the right operand
      // decide, although it would not satisfy anything else.
      if (matchcombtree(st, node->left.get()) == 0) return 0;
      return matchcombtree(st, node->right.get());
    case COMB_NOT:
      // Anything other than 1 counts as unsatisfied, so "not" turns a list result of 2 into 1,
      // just as it does 0.
      return matchcombtree(st, node->left.get()) == 1 ? 0 : 1;
    default:
      // Reported, not fatal; such a node is not satisfied.
      st.io.out->flush();
      *st.io.err << "Huh? - Unknown logical operator type in matchcombtree()\n";
      st.io.err->flush();
      return 0;
  }
}

valueslot resolveaccess(state& st, const accessnode* access, short& type) {
  type = 0;
  if (!access) return {};
  if (access->kind == 1) {
    fieldval* v = currentvalue(*st.cs.workingcase, access->name);
    if (!v) return {};
    if (v->type() != LISTTYPE)
      fatal(st, format("\nError - field %s not list type\n", access->name.c_str()));
    type = LISTTYPE;
    return valueslot{&v->listlink(), nullptr};
  }
  if (access->kind != 2 && access->kind != 3) return {};

  short innertype = 0;
  const valueslot inner = resolveaccess(st, access->inner.get(), innertype);
  if (!inner) return {};
  if (innertype != LISTTYPE)
    fatal(st, access->kind == 2 ? "\nError - hd operation performed on non-list type\n"
                                : "\nError - tl operation performed on non-list type\n");
  listitem* first = inner.list->get();
  if (!first) return {};
  if (access->kind == 3) {
    type = LISTTYPE;
    return valueslot{&first->next, nullptr};
  }
  type = first->type();
  if (first->type() == LISTTYPE) return valueslot{&first->listlink(), nullptr};
  return valueslot{nullptr, first};
}

static const moddef* findabstraction(const state& st, const std::string& name) {
  for (const moddef& m : st.kb.moddefs)
    if (m.absname == name) return &m;
  return nullptr;
}

// A search of everything reachable from the abstraction, each abstraction
// visited once, so that abstractions that contain each other in a cycle still
// give an answer: the symbol belongs when it is a member of any of them.
int inabstraction(state& st, const std::string& absname, const std::string& symbol) {
  const moddef* top = findabstraction(st, absname);
  if (!top)
    fatal(st, format("Huh? Abstraction %s not found in modification rules\n", absname.c_str()));
  std::vector<const moddef*> pending{top};
  std::unordered_set<const moddef*> seen{top};
  while (!pending.empty()) {
    const moddef* a = pending.back();
    pending.pop_back();
    for (const std::string& member : a->symbols) {
      // Compared before the member is expanded, so the name of a nested abstraction itself counts
      // as belonging.
      if (member == symbol) return 1;
      if (!isabstraction(st, member)) continue;
      const moddef* inner = findabstraction(st, member);
      // The insertion fails for an abstraction already seen, which is then not queued again. If A
      // lists B and B lists A, each is queued once and the loop ends.
      if (inner && seen.insert(inner).second) pending.push_back(inner);
    }
  }
  return 0;
}

}  // namespace veltran
