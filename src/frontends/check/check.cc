#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string_view>

#include "check/diagnostics.h"
#include "frontends/frontend.h"
#include "load/load.h"
#include "reader/casetext.h"
#include "reader/parser.h"
#include "reader/trace.h"
#include "retain/update.h"

namespace veltran::frontends {

// Reads the whole file, going on after every fault, runs every start-up
// check on what it read, and reports all faults in the order of the file.
// Exit code 0 without errors (warnings allowed), 1 with errors, 2 when the
// file cannot be read.
int check(state& st, const arguments& args) {
  CLI::App app{"Report every fault of a case file, each with its line and column.",
               "veltran check"};
  std::string file;
  app.add_option("FILE", file, "the case file (- for standard input)")->required();
  if (const int code = parseoptions(st, app, args); code >= 0) return code;

  // "-" is standard input, kept in memory for the lines the report shows.
  const bool fromstdin = file == "-";
  const std::string name = fromstdin ? std::string(STDINNAME) : file;
  casetext text;
  std::string input;
  std::string_view view;
  if (fromstdin) {
    input.assign(std::istreambuf_iterator<char>(*st.io.in), {});
    view = input;
  } else {
    errno = 0;
    if (!text.load(file)) {
      const int error = unreadableerror(file, errno);
      *st.io.err << "veltran check: cannot read " << file;
      if (error != ENOENT) *st.io.err << ": " << reasontext(error);
      *st.io.err << "\n";
      return 2;
    }
    view = text.view();
  }
  if (view.size() >= std::numeric_limits<std::uint32_t>::max()) {
    *st.io.err << "veltran check: " << name << " is too large to check (4 GiB at most)\n";
    return 2;
  }
  readtrace trace(view);
  // A mark per token at most; most tokens are longer than four bytes with
  // the blanks after them. Pages are taken only as they are filled.
  trace.marks.reserve(view.size() / 4 + 16);
  // The pages read past are given back as the reading goes on; the lines
  // that the diagnostics show are read from the file again.
  parsecasefile(st, trace, fromstdin ? nullptr : &text);
  text.clear();
  trace.text = {};
  const diagnosis found = diagnose(st, trace);
  std::ifstream filesource;
  std::istringstream stdinsource;
  if (fromstdin)
    stdinsource.str(std::move(input));
  else
    filesource.open(file, std::ios::binary);
  std::istream& source = fromstdin ? static_cast<std::istream&>(stdinsource) : filesource;
  writediagnosis(*st.io.out, name, source, found, st);
  st.io.out->flush();
  if (found.errors != 0 && !fromstdin) *st.io.err << unfinishedappendnote(file);  // what they may come from
  return found.errors == 0 ? 0 : 1;
}

}  // namespace veltran::frontends
