#include "frontends/frontend.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

#include "load/load.h"

namespace veltran::frontends {

namespace {

// The words of `text` in lines of at most `width` columns (a longer word
// stands alone on its line). A line break followed by blanks starts a new
// line with that indent (an item of a list); any other is taken as a blank.
std::string reflow(const std::string& text, std::size_t width) {
  std::string out, word;
  std::size_t column = 0;
  std::size_t indent = 0;  // of the current item's lines
  const auto put = [&] {
    if (word.empty()) return;
    if (column > indent && column + 1 + word.size() > width) {
      out += '\n' + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    word.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' && i + 1 < text.size() && text[i + 1] == ' ') {
      put();
      indent = 0;
      while (i + 1 < text.size() && text[i + 1] == ' ') {
        ++indent;
        ++i;
      }
      out += '\n' + std::string(indent, ' ');
      column = indent;
    } else if (c == ' ' || c == '\n') {
      put();
    } else {
      word += c;
    }
  }
  put();
  return out;
}

// How the value of an option is named in the help, as the man page names it.
std::string valuename(const CLI::Option& option) {
  static const std::pair<const char*, const char*> names[] = {
      {"--threads", "N"},   {"--sample", "N"},    {"--max-symbols", "N"}, {"--port", "PORT"},
      {"--host", "ADDRESS"}, {"--index", "COL"},   {"--solution", "COL"},  {"--name", "COL"},
      {"--output", "FILE"}, {"--target", "FIELD"}, {"--near", "X"},          {"--tolerance", "T"},
      {"--reduce", "OUT"},  {"--method", "NAME"}};
  for (const auto& [name, value] : names)
    if (option.check_lname(name + 2)) return value;
  const std::string type = option.get_type_name();
  return type.find("INT") != std::string::npos || type.find("FLOAT") != std::string::npos ? "N"
                                                                                          : "TEXT";
}

// One style for the help of every subcommand: what the command does, then
// each option with its value named (as in the man page, "(required)" where
// it must be given, "..." where it may be repeated) and its text, in lines
// of at most 80 columns.
void helpstyle(CLI::App& app) {
  constexpr std::size_t WIDTH = 80;
  constexpr std::size_t COLUMN = 30;  // where the options' texts begin
  app.set_help_flag("-h,--help", "show this help and exit");
  app.get_formatter()->column_width(COLUMN);
  app.description(reflow(app.get_description(), WIDTH));
  for (CLI::Option* option : app.get_options()) {
    option->description(reflow(option->get_description(), WIDTH - COLUMN));
    // A flag takes no value (and has no type name).
    if (option->get_type_name().empty() || !option->get_option_text().empty()) continue;
    std::string text = option->get_positional() && option->get_lnames().empty()
                           ? std::string()
                           : valuename(*option);
    if (option->get_expected_max() > 1) text += " ...";
    if (option->get_required() && !option->get_positional()) text += " (required)";
    // The formatter puts a blank before the text; an empty one falls back
    // to its own.
    option->option_text(text.empty() ? std::string(" ") : text);
  }
}

template <typename Count>
CLI::Option* declarethreads(CLI::App& app, Count& threads, const std::string& what,
                            const std::string& fallback) {
  return app
      .add_option("--threads", threads,
                  what + " (1 to " + std::to_string(MAXTHREADS) + "; default: " + fallback + ")")
      ->check(wholenumber(1, MAXTHREADS));
}

}  // namespace

CLI::Validator wholenumber(unsigned long long low, unsigned long long high) {
  const std::string range =
      high == std::numeric_limits<unsigned long long>::max()
          ? "a whole number of at least " + std::to_string(low)
          : "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [=](const std::string& text) -> std::string {
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
          errno = 0;
          const unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
          if (errno == 0 && n >= low && n <= high) return "";
          if (errno == ERANGE) return text + " is too large (" + range + ")";
          return text + " is not " + range;
        }
        char* end = nullptr;
        std::strtod(text.c_str(), &end);
        if (!text.empty() && end == text.c_str() + text.size() &&
            text.find_first_of("0123456789") != std::string::npos)
          return text + " is not " + range;
        return "'" + text + "' is not a number (" + range + ")";
      },
      "");
}

CLI::Option* threadsoption(CLI::App& app, unsigned& threads, const std::string& what,
                           const std::string& fallback) {
  return declarethreads(app, threads, what, fallback);
}

CLI::Option* threadsoption(CLI::App& app, int& threads, const std::string& what,
                           const std::string& fallback) {
  return declarethreads(app, threads, what, fallback);
}

int parseoptions(state& st, CLI::App& app, const arguments& args) {
  helpstyle(app);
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
