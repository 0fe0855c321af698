// Usercase entry: one prompt per field definition.
#pragma once

#include <memory>
#include <vector>

#include "kb/state.h"

namespace veltran {

void enterusercase(state& st);

// Asks for every field of `defs` in order; each value made from an answer is
// attached at `place` at once, and `place` moves to its `next`.
void askfields(state& st, const std::vector<fielddef>& defs, poolptr<fieldval>* place);

std::unique_ptr<fieldval> askstring(state& st, const fielddef& field);
std::unique_ptr<fieldval> asknumber(state& st, const fielddef& field);
std::unique_ptr<fieldval> asksymbol(state& st, const fielddef& field);
std::unique_ptr<fieldval> asklist(state& st, const fielddef& field);
std::unique_ptr<fieldval> askdescription(state& st, const fielddef& field);

}  // namespace veltran
