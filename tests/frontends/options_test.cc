// The options that the subcommands share: one range for --threads, number
// options that say when a value is no number, and one style of help.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/subcommand.h"

namespace veltran {
namespace {

using testing::ran;

ran veltran(std::vector<std::string> args) { return testing::runveltran(std::move(args)); }

// The subcommands, as `veltran --help` lists them.
std::vector<std::string> subcommands() {
  std::istringstream help(veltran({"--help"}).out);
  std::vector<std::string> names;
  bool listed = false;
  for (std::string line; std::getline(help, line);) {
    if (line == "Commands:") {
      listed = true;
    } else if (listed && line.empty()) {
      break;
    } else if (listed && line.rfind("  ", 0) == 0 && line[2] != ' ' && line[2] != '-') {
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return names;
}

// Each subcommand that has --threads, with the rest of a command line that
// it would take (the case file does not exist: a value that passes the
// options ends in the shell's "not found", exit code 1).
const std::vector<std::vector<std::string>> threaded = {
    {"retrieve", "/nonexistent/kb.case"},
    {"evaluate", "/nonexistent/kb.case", "--target", "fix"},
    {"serve", "/nonexistent/kb.case"},
    {"maintain", "/nonexistent/kb.case", "--target", "fix"},
};

TEST(Threads, EverySubcommandWithThreadsIsHeldToTheRange) {
  const std::vector<std::string> names = subcommands();
  ASSERT_GE(names.size(), 5u);
  for (const std::string& name : names) {
    if (veltran({name, "--help"}).out.find("--threads") == std::string::npos) continue;
    bool tested = false;
    for (const auto& command : threaded) tested = tested || command[0] == name;
    EXPECT_TRUE(tested) << name << " has --threads but is not in the table above";
  }
}

TEST(Threads, OneRangeInEverySubcommand) {
  const struct {
    std::string value;
    int code;
    std::string says;  // the error line after "veltran NAME: --threads: "
  } table[] = {
      {"1", 1, ""},
      {"4096", 1, ""},
      {"0", 2, "0 is not a whole number from 1 to 4096"},
      {"4097", 2, "4097 is not a whole number from 1 to 4096"},
      {"-3", 2, "-3 is not a whole number from 1 to 4096"},
      {"2.5", 2, "2.5 is not a whole number from 1 to 4096"},
      {"abc", 2, "'abc' is not a number (a whole number from 1 to 4096)"},
      {"", 2, "'' is not a number (a whole number from 1 to 4096)"},
      {"4x", 2, "'4x' is not a number (a whole number from 1 to 4096)"},
      {"99999999999999999999999", 2,
       "99999999999999999999999 is too large (a whole number from 1 to 4096)"},
  };
  for (const auto& command : threaded) {
    for (const auto& row : table) {
      SCOPED_TRACE(command[0] + " --threads '" + row.value + "'");
      std::vector<std::string> args = command;
      args.insert(args.end(), {"--threads", row.value});
      const ran r = veltran(args);
      EXPECT_EQ(r.code, row.code) << r.err;
      EXPECT_EQ(r.out, "");
      if (row.says.empty()) {
        EXPECT_EQ(r.err, "Filename: /nonexistent/kb.case not found\n");
      } else {
        const std::string start = "veltran " + command[0] + ": --threads: " + row.says + "; Usage: ";
        EXPECT_EQ(r.err.substr(0, start.size()), start);
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
      }
    }
  }
}

TEST(NumberOptions, AValueThatIsNoNumberSaysSo) {
  const struct {
    std::vector<std::string> args;
    std::string says;
  } table[] = {
      {{"serve", "kb.case", "--port", "http"},
       "veltran serve: --port: 'http' is not a number (a whole number from 0 to 65535)"},
      {{"serve", "kb.case", "--port", "65536"},
       "veltran serve: --port: 65536 is not a whole number from 0 to 65535"},
      {{"import", "data.csv", "--max-symbols", "many"},
       "veltran import: --max-symbols: 'many' is not a number (a whole number from 2 to 1000000)"},
      {{"evaluate", "kb.case", "--target", "fix", "--sample", "ten"},
       "veltran evaluate: --sample: 'ten' is not a number (a whole number of at least 1)"},
      {{"evaluate", "kb.case", "--target", "fix", "--sample", "0"},
       "veltran evaluate: --sample: 0 is not a whole number of at least 1"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.says);
    const ran r = veltran(row.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.substr(0, row.says.size() + 2), row.says + "; ") << r.err;
  }
}

// Every subcommand's help: a first paragraph that says what it does, as a
// sentence; each value named as the man page names it, not by its type; the
// option texts in lower case; no line over 80 columns.
TEST(Help, OneStyleInEverySubcommand) {
  for (const std::string& command : subcommands()) {
    SCOPED_TRACE(command);
    const ran r = veltran({command, "--help"});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    const std::string& help = r.out;
    const std::size_t usage = help.find("\nUsage: veltran " + command + " ");
    ASSERT_NE(usage, std::string::npos) << help;
    EXPECT_EQ(help[usage - 1], '.') << help;
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(help[0]))) << help;
    std::istringstream lines(help);
    std::string line;
    bool options = false;
    while (std::getline(lines, line)) {
      EXPECT_LE(line.size(), 80u) << line;
      for (const char* type : {" TEXT", " INT", " UINT", "FLOAT", "REQUIRED", " in ["})
        EXPECT_EQ(line.find(type), std::string::npos) << line;
      if (line == "Positionals:" || line == "Options:") options = true;
      // An option's line: its names (and value) up to column 30, then its
      // text, which begins in lower case.
      if (options && line.rfind("  ", 0) == 0 && line.size() > 30 && line[29] == ' ' &&
          line.find_first_not_of(' ') < 29) {
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(line[30]))) << line;
      }
    }
    EXPECT_NE(help.find("  -h,--help                   show this help and exit\n"),
              std::string::npos)
        << help;
  }
  for (const auto& command : threaded) {
    const ran r = veltran({command[0], "--help"});
    EXPECT_NE(r.out.find("  --threads N                 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(1 to 4096;"), std::string::npos) << r.out;
  }
  const ran evaluate = veltran({"evaluate", "--help"});
  EXPECT_NE(evaluate.out.find("  --target FIELD (required)   the solution field"),
            std::string::npos)
      << evaluate.out;
  const ran import = veltran({"import", "--help"});
  EXPECT_NE(import.out.find("  --index COL ...             "), std::string::npos) << import.out;
  EXPECT_NE(import.out.find("  -o,--output FILE            "), std::string::npos) << import.out;
}

}  // namespace
}  // namespace veltran
