// Rule actions: they change the working case, a field's weight, print, or
// ask the repair cycle to start its rules again or to choose another case.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kb/state.h"

namespace veltran {

// Runs the actions in order; stops after `repair` or `reselect`.
void doactions(state& st, const std::vector<replist>& actions);

// 1 when the field is a field of the case definition or, while a case is
// retrieved, one of its local fields: its value then lives in the working
// case's problem chain; an anonymous field's lives in the solution chain.
int isdefinedfield(const state& st, const std::string& name);

void changestring(state& st, const std::string& field, const std::string& text);
void changesymbol(state& st, const std::string& field, const std::string& symbol);
void evaluatefield(state& st, const std::string& field, const exprnode* expr);
void changelist(state& st, const std::string& field, const listitem* list);
void extractsymbol(state& st, const std::string& field, const std::string& absname,
                   const std::string& listfield);

// Removes the item (by identity) from the list whose first link is `head`.
void deletelistitem(state& st, const listitem* item, poolptr<listitem>& head);

// Changes the current weight of a field of the case definition.
void changefield(state& st, const std::string& field, float weight);

}  // namespace veltran
