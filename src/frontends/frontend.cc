#include "frontends/frontend.h"

#include <CLI/CLI.hpp>
#include <ostream>
#include <streambuf>

#include "driver/driver.h"
#include "reader/casetext.h"
#include "retain/update.h"

namespace veltran::frontends {

int parseoptions(state& st, CLI::App& app, const arguments& args) {
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    *st.io.out << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    // One line: what was wrong, then the usage (the app is named
    // "veltran SUBCOMMAND").
    std::string usage = CLI::Formatter().make_usage(&app, app.get_name());
    while (!usage.empty() && (usage.back() == '\n' || usage.back() == ' ')) usage.pop_back();
    for (char& c : usage)
      if (c == '\n') c = ' ';
    *st.io.err << app.get_name() << ": " << e.what() << "; " << usage << "\n";
    return 2;
  }
  return -1;
}

namespace {

// Swallows what it is given.
class nullbuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

void loadquietly(state& st, const std::string& casefilename) {
  st.io.casefilename = casefilename;
  casetext text;
  if (!loadcasefile(st, text)) fatal(st, "Filename: " + casefilename + " not found\n");
  static nullbuffer sink;
  std::ostream quiet(&sink);
  std::ostream* out = st.io.out;
  st.io.out = &quiet;
  st.io.casestream = &quiet;
  try {
    startup(st, text);
  } catch (...) {
    st.io.out = out;
    st.io.casestream = out;
    *st.io.err << unfinishedappendnote(casefilename);  // what the error may come from
    throw;
  }
  st.io.out = out;
  st.io.casestream = out;
}

}  // namespace veltran::frontends
