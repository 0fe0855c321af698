// Rule conditions: tests against the working case, list access through hd
// and tl, and membership of abstractions.
#pragma once

#include <memory>
#include <string>

#include "kb/state.h"

namespace veltran {

// The storage of one value reached by a list access, inside the working case.
// A list is designated by the link that holds its first item (a value's
// `list`, a nested item's `list`, or an item's `next` for the rest of a list),
// so that an action can replace the whole list through it; a text or number
// by the element that holds it. Both null: the access reaches nothing.
struct valueslot {
  poolptr<listitem>* list = nullptr;
  listitem* element = nullptr;

  explicit operator bool() const { return list || element; }
};

// The current value of a field: solution chain first, then problem chain.
fieldval* currentvalue(caseinst& c, const std::string& name);
const fieldval* currentvalue(const caseinst& c, const std::string& name);

// The truth value of a condition for the working case: 0 or 1, or 2 and more
// for a list test that matches more than its literal's length.
short matchcombtree(state& st, const combnode* node);
short matchtest(state& st, const testnode& test);

// The slot that the access designates in the working case, and its value
// type in `type`; an empty slot when an undefined field or an empty list is
// met on the way.
valueslot resolveaccess(state& st, const accessnode* access, short& type);

// 1 when the symbol belongs to the abstraction, directly or through the
// abstractions among its members; else 0.
int inabstraction(state& st, const std::string& absname, const std::string& symbol);

// The truncated list similarity that list tests yield.
short listtest(state& st, const listitem* value, const listitem* literal);

}  // namespace veltran
