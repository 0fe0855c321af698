// The subcommands beyond the console. Each takes the arguments after its
// name and the state that holds the three standard streams, and returns the
// exit code. They share the start-up of the shell (`loadquietly`) and the
// option conventions of `parseoptions`.
#pragma once

#include <string>
#include <vector>

#include "kb/state.h"

namespace CLI {
class App;
}

namespace veltran::frontends {

using arguments = std::vector<std::string>;

int retrieve(state& st, const arguments& args);
int check(state& st, const arguments& args);
int evaluate(state& st, const arguments& args);
int import(state& st, const arguments& args);
int serve(state& st, const arguments& args);
int maintain(state& st, const arguments& args);

// Parses the options of a subcommand. Returns -1 when the run goes on, else
// the exit code: 0 after --help (written to standard output), 2 after a
// wrong option (one line with the usage on the error stream).
int parseoptions(state& st, CLI::App& app, const arguments& args);

// The shell's start-up on a case file without its progress text: the file
// is read and checked, and the index built. Errors are reported as the
// shell reports them (the error stream) and end the run with exit code 1,
// through `fatal`. Standard output gets nothing.
void loadquietly(state& st, const std::string& casefilename);

}  // namespace veltran::frontends
