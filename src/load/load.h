// Loading a casebase: the case file read, the thirteen start-up checks made
// and the index built, either with the shell's report (the progress text of
// each step, and the first fault as the shell reports it) or quietly, for
// the subcommands, with a fault reported as `veltran check` reports it.
//
// Below the driver and the front ends, which both load casebases here.
#pragma once

#include <string>
#include <string_view>

#include "kb/state.h"
#include "reader/casetext.h"

namespace veltran {

// The start-up steps on the case file's text: reading, every check and the
// index, each announced by its progress text and followed by "ok". A fault
// is reported as the shell reports it and ends the run (exit code 1).
void startup(state& st, const std::string& text);

// The same on a file's bytes, which the reading gives back as it goes.
void startup(state& st, casetext& text);

// The start-up on the case file of that name without its progress text;
// standard output gets nothing. A file that cannot be read is named with the
// operating system's reason ("Filename: NAME not found" when it does not
// exist, as the shell says it); a file that does not start is reported on
// the error stream as `check` reports its first error, "NAME:LINE:COL:
// error: TEXT" with the source line and a caret. Both end the run with exit
// code 1.
void loadcasebase(state& st, const std::string& casefilename);

// The same over text already read (standard input), named `name` in messages.
void loadcasebase(state& st, const std::string& name, const std::string& text);

// Why the file of that name cannot be read, as an errno value: ENOENT when
// it does not exist, EISDIR for a directory, the error of opening it
// otherwise; `error`, the errno of the failed attempt, when the file itself
// tells nothing more.
int unreadableerror(const std::string& name, int error);

// The operating system's text for an errno value, in lower case ("is a
// directory", "permission denied").
std::string reasontext(int error);

// The name that messages give standard input, read as the file "-".
inline constexpr std::string_view STDINNAME = "<stdin>";

}  // namespace veltran
