// Retrieval: index constraints, candidate lists and the case browser.
#pragma once

#include <vector>

#include "kb/state.h"

namespace veltran {

// flag 1: constraints from the usercase; 0: typed by the user. Sets
// st.cs.candidates and st.cs.retrievedcase.
void retrievecase(state& st, int flag);

}  // namespace veltran
