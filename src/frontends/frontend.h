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
class Option;
class Validator;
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

// Checks the value of a number option: a whole number from `low` to
// `high`, written in digits. A value that is no number is refused as such
// ("'x' is not a number (...)"), any other as outside the range.
CLI::Validator wholenumber(unsigned long long low,
                           unsigned long long high = static_cast<unsigned long long>(-1));

// The most threads that `--threads` of any subcommand takes.
constexpr unsigned MAXTHREADS = 4096;

// Declares `--threads N`, the same in every subcommand: a whole number from
// 1 to MAXTHREADS; a value that is no number, or none in the range, is
// refused as such. `threads` is left as it is when the option is not given.
// The help text is `what`, then the range and `fallback`, the default.
CLI::Option* threadsoption(CLI::App& app, unsigned& threads, const std::string& what,
                           const std::string& fallback);
CLI::Option* threadsoption(CLI::App& app, int& threads, const std::string& what,
                           const std::string& fallback);

// The shell's start-up on a case file without its progress text: the file
// is read and checked, and the index built; standard output gets nothing.
// A file that cannot be read or does not start is reported on the error
// stream (as loadcasebase reports it) and ends the run with exit code 1,
// through `fatal`.
void loadquietly(state& st, const std::string& casefilename);

}  // namespace veltran::frontends
