// The case-file grammar: a recursive-descent parser with one token of
// look-ahead that builds the knowledge base as it recognises each construct.
//
// Every list of the grammar (introduction lines, field definitions, symbols,
// index entries, modification entries, rules, actions, cases, assignments,
// list items) is read by a loop, so the length of a list never deepens the
// call stack. Nested constructs (parentheses, lists in lists, hd/tl, "not",
// unary minus, "^") recurse, and are bounded by MAXNESTING, as is the depth
// of every expression and condition tree that the parser builds.
//
// A syntax error is reported at the first token that cannot continue any
// valid prefix of a case file, which is where a table-driven LALR(1) parser
// for the same grammar detects it.
#pragma once

#include <string_view>

#include "kb/state.h"
#include "reader/casetext.h"
#include "reader/trace.h"

namespace veltran {

// Parses the whole text into st.kb; ends the program through the reading
// error report on the first fault. With a `source` (whose view is the text),
// the pages read past are given back as the parse goes on.
void parsecasefile(state& st, std::string_view text, casetext* source = nullptr);

// Reading for `check`: the whole of trace.text into st.kb, going on after
// every lexical and syntax fault; the faults and the places of the records'
// tokens go into the trace. Never ends the program. With a `source`, the
// pages read past are given back as with the shell's reading.
void parsecasefile(state& st, readtrace& trace, casetext* source = nullptr);

}  // namespace veltran
