// The case printer: cases, values and lists in case-file syntax (list
// expansion off) or as running text (list expansion on). Everything goes to
// st.io.casestream.
#pragma once

#include "kb/state.h"

namespace veltran {

void printcase(state& st, const caseinst* c);
void printvalue(state& st, const fieldval& value, const caseinst* c);
void printexpandedvalue(state& st, const fieldval& value, const caseinst* c);
void printlist(state& st, const listitem* item, const caseinst* c);
void printlistitems(state& st, const listitem* item, const caseinst* c);

// Prints the list with list expansion on, whatever the setting.
void printtext(state& st, const listitem* item, const caseinst* c);

// "%.5f" of a single-precision number.
std::string numbertext(float number);

}  // namespace veltran
