// Where the type and symbol checks find global field definitions and
// enumeration symbols. At consultation time the few lookups search the case
// definition itself; the start-up checks, which look up every value of every
// stored case, search tables built once over it. Both give the same answers:
// the first definition of a name, exact and case-sensitive.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kb/state.h"

namespace veltran {

class globalfields {
 public:
  // With `tabled` false nothing is built and every lookup is a linear search.
  globalfields(const std::vector<fielddef>& defs, bool tabled);

  // The first definition of that name, or null.
  const fielddef* find(std::string_view name) const;

  // Whether the symbol is one of the definition's enumeration symbols (the
  // definition may be global or local to a case).
  bool hassymbol(const fielddef& def, std::string_view symbol) const;

 private:
  const std::vector<fielddef>& defs_;
  bool tabled_;
  std::unordered_map<std::string_view, const fielddef*> first_;
  // Long enumerations get a set on their first lookup.
  mutable std::unordered_map<const fielddef*, std::unordered_set<std::string_view>> symbolsets_;
};

// The first definition of that name in a short list (local definitions).
const fielddef* findlocaldef(std::string_view name, const std::vector<fielddef>& defs);

void checkfieldtype(state& st, const globalfields& globals, short expected,
                    const std::string& field, const caseinst* c);
void checksymbol(state& st, const globalfields& globals, const std::string& field,
                 const std::string& symbol, const caseinst* c);

// Whether the field is defined globally or, when a case is given, locally.
bool isdefined(const globalfields& globals, const std::string& field, const caseinst* c);

}  // namespace veltran
