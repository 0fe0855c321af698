// Operations on value chains, list items and whole cases.
#pragma once

#include <memory>
#include <string>

#include "kb/state.h"

namespace veltran {

// The first value of that name in the chain, or null.
fieldval* findfieldval(const std::string& name, fieldval* chain);
const fieldval* findfieldval(const std::string& name, const fieldval* chain);

// Creates an empty value of that name and type at the head of the chain.
fieldval* prependvalue(const std::string& name, short type, poolptr<fieldval>& head);

// Removes the first value of that name; the name must be present.
void deletefield(state& st, const std::string& name, poolptr<fieldval>& head);

// Removes the first value of that name, if there is one.
void removefieldval(const std::string& name, poolptr<fieldval>& head);

// Deep copies. copylist copies one value (its `next` stays null).
std::unique_ptr<fieldval> copylist(state& st, const fieldval* value);
std::unique_ptr<fieldval> copyvalues(state& st, const fieldval* chain);
std::unique_ptr<listitem> copyitems(const listitem* item);

// A copy of the case's name and both value chains, without local definitions
// or local rules.
std::unique_ptr<caseinst> copycase(state& st, const caseinst& source);

// Number of items at the top level of a list.
int listlength(const listitem* item);

}  // namespace veltran
