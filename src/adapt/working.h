// The working case: the case that the repair rules change, built from the
// retrieved case and the usercase so that neither of them is ever touched.
#pragma once

#include <memory>

#include "kb/state.h"

namespace veltran {

// A deep copy of the usercase's problem values and of the retrieved case's
// solution, under the retrieved case's name; anonymous values of the
// retrieved case's problem part join the solution, and an anonymous value
// from the user's side displaces the stored solution value of its name.
std::unique_ptr<caseinst> makeworkingcase(state& st, const caseinst& retrieved,
                                          const fieldval* userproblem);

}  // namespace veltran
