#include <CLI/CLI.hpp>
#include <cstdint>
#include <fstream>
#include <limits>

#include "check/diagnostics.h"
#include "frontends/frontend.h"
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
  app.add_option("FILE", file, "the case file")->required();
  if (const int code = parseoptions(st, app, args); code >= 0) return code;

  casetext text;
  if (!text.load(file)) {
    *st.io.err << "veltran check: cannot read " << file << "\n";
    return 2;
  }
  if (text.view().size() >= std::numeric_limits<std::uint32_t>::max()) {
    *st.io.err << "veltran check: " << file << " is too large to check (4 GiB at most)\n";
    return 2;
  }
  readtrace trace(text.view());
  // A mark per token at most; most tokens are longer than four bytes with
  // the blanks after them. Pages are taken only as they are filled.
  trace.marks.reserve(text.view().size() / 4 + 16);
  // The pages read past are given back as the reading goes on; the lines
  // that the diagnostics show are read from the file again.
  parsecasefile(st, trace, &text);
  text.clear();
  trace.text = {};
  const diagnosis found = diagnose(st, trace);
  std::ifstream source(file, std::ios::binary);
  writediagnosis(*st.io.out, file, source, found, st);
  st.io.out->flush();
  if (found.errors != 0) *st.io.err << unfinishedappendnote(file);  // what the errors may come from
  return found.errors == 0 ? 0 : 1;
}

}  // namespace veltran::frontends
