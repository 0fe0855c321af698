// Casebase update and the clean-up after each consultation.
#pragma once

#include <string>

#include "kb/state.h"

namespace veltran {

void askaddcase(state& st);
int casenameexists(const state& st, const std::string& name);
void endconsultation(state& st);
void resetweights(state& st);

}  // namespace veltran
