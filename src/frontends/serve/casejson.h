// JSON forms of the knowledge base for the HTTP service: a stored case, as
// a retrieval result gives it, and the case definition.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "kb/state.h"

namespace veltran::serving {

// A stored case as a retrieval result gives it (engine::casejson), printed
// on a state of its own so that requests may call it side by side.
nlohmann::ordered_json casejson(const caseinst& c);

// {"fields": [{"name", "type", "weight", "symbols", "prompt"}], "index": [...],
//  "abstractions": {NAME: [MEMBER, ...]}, "ranges": {FIELD: [LOW, HIGH]}};
// "prompt", the prompt as the console shows it before any answer, only for
// a field that has one.
nlohmann::ordered_json definitionjson(const knowledgebase& kb);

}  // namespace veltran::serving
