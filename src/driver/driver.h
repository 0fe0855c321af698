// The program's entry: start-up, main menu and the consultation sequence.
#pragma once

#include <iosfwd>
#include <string>

#include "kb/state.h"
#include "reader/casetext.h"

namespace veltran {

// Runs the shell with the command line and the three standard streams;
// returns the exit code.
// The start-up steps on the case file's text: reading, every check and the
// index, each announced by its progress text and followed by "ok".
void startup(state& st, const std::string& text);

// The same on a file's bytes, which the reading gives back as it goes.
void startup(state& st, casetext& text);

int run(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err);

// The same over a state the caller made (and may keep past the run).
int run(state& st, int argc, const char* const* argv);

}  // namespace veltran
