#include "frontends/frontend.h"

#include <CLI/CLI.hpp>
#include <ostream>

#include "load/load.h"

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

void loadquietly(state& st, const std::string& casefilename) { loadcasebase(st, casefilename); }

}  // namespace veltran::frontends
