// Consultations asked for in JSON: a query object in, a result object (or
// an error object) out. The forms are those of `veltran retrieve`, one
// query a line; `serve` answers with the same objects.
//
// Query:  {"id": ANY, "problem": {FIELD: VALUE, ...},
//          "constraints": {INDEXFIELD: SYMBOL, ...}, "top": 5, "adapt": true,
//          "answers": {LOCALFIELD: VALUE, ...}}          (only "problem" is required)
// Result: {"id", "candidates", "ranking": [{"case", "score", "fields"}, ...],
//          "retrieved", "reselected", "asked", "case": {"name", "problem",
//          "solution", "text"}, "printed"}
// Error:  {"id": ..., "error": "MESSAGE"}
//
// Objects keep their keys in order (nlohmann::ordered_json): constraints
// are taken in the order they stand, and results list their keys in the
// order above.
//
// Threads: each thread answers with a state of its own made over the one
// loaded knowledge base (see querystate); the knowledge base is only read.
// A query's texts are interned transiently and forgotten once it is
// answered; the returned JSON holds copies.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string_view>

#include "kb/state.h"

namespace veltran::engine {

using json = nlohmann::ordered_json;

// A state for answering queries on one thread over a shared knowledge base.
struct querystate {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  state st;

  explicit querystate(const knowledgebase& kb) : st(kb, in, out, err) {}
};

// The result or error object of one query object.
json answerquery(state& st, const json& query);

// The same with a state made for the call (slower when called often).
json answerquery(const knowledgebase& kb, const json& query);

// One line of a query file: nothing for a blank line, else the answer; a
// line that is not a JSON object gives {"id": null, "error": "line N: ..."}.
std::optional<json> answerline(state& st, std::string_view line, std::size_t lineno);

// Whether an answer is an error object.
bool iserror(const json& answer);

// A single-precision number as JSON, written as the shortest decimal that
// reads back as the same float.
json floatjson(float number);

// {"name": NAME, "problem": {FIELD: VALUE}, "solution": {...}, "text": TEXT}:
// each field name mapped to its first value (symbols and strings as
// strings, lists as arrays) and the case as the case printer writes it with
// list expansion off, from "case instance" to the final "end;" line.
json casejson(state& st, const caseinst& c);

}  // namespace veltran::engine
