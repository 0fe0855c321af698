// The program's entry: the command line and its dispatch, the shell's
// main menu and the consultation sequence.
#pragma once

#include <iosfwd>

#include "kb/state.h"
#include "load/load.h"  // startup, for the callers that start a shell's casebase

namespace veltran {

// Runs the shell, or the subcommand the command line names, with the
// command line and the three standard streams; returns the exit code.
int run(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err);

// The same over a state the caller made (and may keep past the run).
int run(state& st, int argc, const char* const* argv);

}  // namespace veltran
