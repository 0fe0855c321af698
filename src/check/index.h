// The index over the indexed fields: for each `index on` entry, the stored
// cases by their symbol value of that field.
#pragma once

#include <string>

#include "kb/state.h"

namespace veltran {

void buildindex(state& st);

// The case's problem value (its text) for the indexed field; ends the program
// when the case has none.
const std::string& indexedvalue(state& st, const caseinst& c, const indexdef& d);

// Enters the case at the front of the casebase into every index.
void indexcase(state& st);

}  // namespace veltran
