// JSON forms of the knowledge base for the HTTP service: a stored case, as
// a retrieval result gives it, and the case definition.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "kb/state.h"

namespace veltran::serving {

// A single-precision number as the JSON number with the fewest digits that
// reads back as the same float.
nlohmann::ordered_json numberjson(float number);

// {"name": NAME, "problem": {FIELD: VALUE}, "solution": {...}, "text": TEXT}:
// each field name mapped to its first value (symbols and strings as
// strings, lists as arrays) and the case as the case printer writes it with
// list expansion off, from "case instance" to the final "end;" line.
nlohmann::ordered_json casejson(const caseinst& c);

// The case printer's text of the case, without its two leading newlines.
std::string casetext(const caseinst& c);

// {"fields": [{"name", "type", "weight", "symbols"}], "index": [...],
//  "abstractions": {NAME: [MEMBER, ...]}, "ranges": {FIELD: [LOW, HIGH]}}.
nlohmann::ordered_json definitionjson(const knowledgebase& kb);

}  // namespace veltran::serving
