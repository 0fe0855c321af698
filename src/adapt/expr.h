// Arithmetic expressions of rules, evaluated in double precision against a
// case (always the working case).
#pragma once

#include <string>

#include "kb/state.h"

namespace veltran {

// 1 when every field that the expression names has a value in the case
// (solution or problem chain), else 0. Value types are not examined.
int canevaluate(state& st, const exprnode* node, const caseinst& c);

// The value of the expression, unrounded. Callers check canevaluate first.
double evalexpr(state& st, const exprnode* node, const caseinst& c);

// The number held by the field (solution chain first, then problem chain).
double exprfield(state& st, const std::string& name, const caseinst& c);

}  // namespace veltran
