// Adaptation: the repair cycle and the working case.
#pragma once

#include "kb/state.h"

namespace veltran {

// Runs the pre-processing rules on the usercase.
void preprocess(state& st);

// The repair run: working case, additional information, global then local
// repair rules, and the printout of the adapted case.
void adaptcase(state& st);

}  // namespace veltran
