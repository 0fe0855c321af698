// The start-up checks of definitions, cases, modification definitions and
// rules, in the order in which the driver runs them. Each is fail-fast.
#pragma once

#include <string>
#include <vector>

#include "kb/state.h"

namespace veltran {

void checkcasetypes(state& st);
void checkdoublefields(state& st);
void checklocalfields(state& st);
void checkmultipleuses(state& st);
void checkcasenames(state& st);
void checkenumerations(state& st);

void checkindexblock(state& st);
void checkmoddefs(state& st);  // ends with the abstraction-name check
void checkrules(state& st, const std::vector<repairrule>& rules, const caseinst* c);
void checkreselect(state& st);
void checklocalrules(state& st);
void checkglobaltype(state& st, const std::string& field, short expected);

}  // namespace veltran
