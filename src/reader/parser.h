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

#include <cstddef>
#include <string_view>

#include "kb/state.h"
#include "reader/casetext.h"
#include "reader/trace.h"

namespace veltran {

// How the shell's reading shares out the cases of a large file among
// threads. The cases are read in parts, each part a run of whole cases that
// begins at a line whose first word is "case", and joined in file order;
// where any part is not whole cases (the file has a fault), the case section
// is read again on one thread, so that the fault is reported exactly as
// that reading reports it. What is read is the same either way.
struct readsharing {
  unsigned threads = 0;          // at most this many; 0: the processors this process may use
  std::size_t from = 16u << 20;  // case sections shorter than this are read on one thread
  std::size_t partsize = 0;      // the bytes of a part, about; 0: chosen from the size
};

// Parses the whole text into st.kb; ends the program through the reading
// error report on the first fault. With a `source` (whose view is the text),
// the pages read past are given back as the parse goes on.
//
// Returns the number of parts the case section was read in (1: on one
// thread).
std::size_t parsecasefile(state& st, std::string_view text, casetext* source = nullptr,
                          const readsharing& sharing = {});

// Reading for `check`: the whole of trace.text into st.kb, going on after
// every lexical and syntax fault; the faults and the places of the records'
// tokens go into the trace. Never ends the program. With a `source`, the
// pages read past are given back as with the shell's reading.
std::size_t parsecasefile(state& st, readtrace& trace, casetext* source = nullptr,
                          const readsharing& sharing = {});

}  // namespace veltran
