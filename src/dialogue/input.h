// Console input: the line reader that every prompt shares, the character
// reader of the list and description readers, and the choice prompts.
#pragma once

#include <cstddef>
#include <string>

#include "kb/state.h"
#include "values/number.h"  // answerfloat, the conversion of number answers

namespace veltran {

// Capacities of the answer buffers, terminator included.
constexpr std::size_t MENUBUF = 6;
constexpr std::size_t VALUEBUF = 52;
constexpr std::size_t CHOICEBUF = 40;
constexpr std::size_t YESNOBUF = 10;

// Reads one answer line: leading blanks and tabs dropped, the line end (LF, or
// CR LF) consumed and not stored. An answer is cut to capacity - 1
// characters; the rest of its line is discarded. Standard output is flushed
// first. Returns false at the end of standard input (nothing read).
bool readline_or_eof(state& st, std::string& answer, std::size_t capacity);

// The same, but the end of standard input ends the program (exit code 1).
void readline(state& st, std::string& answer, std::size_t capacity);

// Reads one character of standard input into st.io.curchar (EOF at the end),
// flushing standard output first.
int readchar(state& st);

// Ends the program because standard input ended in the middle of a dialogue.
[[noreturn]] void endofinput(state& st);

// The integer conversion of answers (optional sign and digits; 0 otherwise),
// as a 16-bit integer.
int answernumber(const std::string& answer);

int isindexfield(const state& st, const std::string& name);
void showchoices(state& st, const fielddef& field);
int askchoice(state& st, int count, const fielddef& field);
int askweights(state& st);

}  // namespace veltran
