// The rule engine of pre-processing and of the repair run.
#pragma once

#include <vector>

#include "kb/state.h"

namespace veltran {

// Thrown by applyrules after a successful reselect, to abandon every rule
// application in progress; caught only by adaptcase, which starts the repair
// run over with the newly retrieved case.
struct reselect_restart {};

// Applies one block of rules to the working case: sweeps until nothing
// fires, each rule at most once per pass; `repair` starts a new pass, up to
// 1001 passes in all.
void applyrules(state& st, const std::vector<repairrule>& rules);

// 1 when the rule's condition is satisfied (exactly 1), after running its
// actions; else 0.
int firerule(state& st, const repairrule& rule);

// Drops the retrieved case from the candidates and retrieves the best of the
// rest by score, or reports that none is left (retrievedcase becomes null).
void reselectcase(state& st);

}  // namespace veltran
