#include "adapt/expr.h"

#include <cmath>

#include "check/lookups.h"
#include "kb/chains.h"

namespace veltran {

// Holds only because fatal does not return; the switches below rely on it to end without a return
// value.
[[noreturn]] static void unknownoperation(state& st) {
  fatal(st, "Huh? Unknown arithmetic operation type!\n");
}

// A result of 1 does not promise that evalexpr succeeds: a non-numeric field or a zero divisor
// still stops it there.
int canevaluate(state& st, const exprnode* node, const caseinst& c) {
  if (!node) unknownoperation(st);
  switch (node->op) {
    case EXPR_NUMBER:
      return 1;
    case EXPR_FIELD:
      return hasfieldvalue(node->name, c.solution.get()) ||
                     hasfieldvalue(node->name, c.problem.get())
                 ? 1
                 : 0;
    case EXPR_ADD:
    case EXPR_SUB:
    case EXPR_MUL:
    case EXPR_DIV:
    case EXPR_POW:
      if (!canevaluate(st, node->left.get(), c)) return 0;
      return canevaluate(st, node->right.get(), c);
    case EXPR_NEG:
      return canevaluate(st, node->left.get(), c);
    default:
      unknownoperation(st);
  }
}

double exprfield(state& st, const std::string& name, const caseinst& c) {
  const fieldval* v = findfieldval(name, c.solution.get());
  if (!v) v = findfieldval(name, c.problem.get());
  if (!v)
    fatal(st,
          format("Huh? - fieldname %s in arithmetical expression does not exist\n", name.c_str()));
  if (v->type() != NUMBERTYPE)
    fatal(st,
          format("Error - Type mismatch - field %s in arithmetical expression\n", name.c_str()));
  return static_cast<double>(v->number());
}

// The operands are evaluated in a fixed order because the order decides which
// error is reported first: right first for "/" and "^", left first otherwise.
double evalexpr(state& st, const exprnode* node, const caseinst& c) {
  if (!node) unknownoperation(st);
  switch (node->op) {
    case EXPR_NUMBER:
      return static_cast<double>(node->number);
    case EXPR_FIELD:
      return exprfield(st, node->name, c);
    case EXPR_ADD: {
      // Stored first because C++ leaves the evaluation order of the operands of + open.
      const double l = evalexpr(st, node->left.get(), c);
      return l + evalexpr(st, node->right.get(), c);
    }
    case EXPR_SUB: {
      const double l = evalexpr(st, node->left.get(), c);
      return l - evalexpr(st, node->right.get(), c);
    }
    case EXPR_MUL: {
      const double l = evalexpr(st, node->left.get(), c);
      return l * evalexpr(st, node->right.get(), c);
    }
    case EXPR_DIV: {
      // The divisor is looked at on its own first, then evaluated again
      // after the dividend. Only an exact zero (of either sign) is refused.
      if (evalexpr(st, node->right.get(), c) == 0.0)
        fatal(st, "\n\nError - division by zero in expression\n");
      const double l = evalexpr(st, node->left.get(), c);
      return l / evalexpr(st, node->right.get(), c);
    }
    // Negation has only a left operand; negating 0 gives -0.0, which the divisor test still
    // catches.
    case EXPR_NEG:
      return evalexpr(st, node->left.get(), c) * -1.0;
    case EXPR_POW: {
      const double r = evalexpr(st, node->right.get(), c);
      const double l = evalexpr(st, node->left.get(), c);
      return std::pow(l, r);
    }
    default:
      unknownoperation(st);
  }
}

}  // namespace veltran
