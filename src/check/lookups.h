// Name lookups and the fail-fast type and symbol checks shared by the
// start-up checks and by consultation-time code.
#pragma once

#include <string>
#include <vector>

#include "kb/state.h"

namespace veltran {

// The first definition of that name, or null.
const fielddef* findfielddef(const std::string& name, const std::vector<fielddef>& defs);
fielddef* findfielddef(const std::string& name, std::vector<fielddef>& defs);

// The enumeration symbols of the first definition of that name; null when no
// definition has the name or the definition has no symbols.
const std::vector<std::string>* findsymbols(const std::string& name,
                                            const std::vector<fielddef>& defs);

// True when an abstraction of the modification definitions has this name.
bool isabstraction(const state& st, const std::string& name);

int symbolcount(const std::vector<std::string>& symbols);

// 1 when the chain holds a value of that field name, else 0.
int hasfieldvalue(const std::string& name, const fieldval* chain);

// Returns when the field's definition (local to the case first, then global)
// has the expected type or the field is defined nowhere; otherwise reports
// and ends the program.
void checkfieldtype(state& st, short expected, const std::string& field, const caseinst* c);

// Returns when the symbol may stand in the field; otherwise reports and ends.
void checksymbol(state& st, const std::string& field, const std::string& symbol, const caseinst* c);

}  // namespace veltran
