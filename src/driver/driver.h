// The program's entry: start-up, main menu and the consultation sequence.
#pragma once

#include <iosfwd>

namespace veltran {

// Runs the shell with the command line and the three standard streams;
// returns the exit code.
int run(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace veltran
