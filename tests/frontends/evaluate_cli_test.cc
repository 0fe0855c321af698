// The command line of `veltran evaluate`: options, help, the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/subcommand.h"
#include "frontends/progress.h"

namespace veltran {
namespace {

// Runs the evaluate command inside the test process on a small casebase written to a temporary
// file, and compares exit code, output and error text. The fixture writes the file before each
// test and removes it afterwards; its helper turns a list of arguments into a command line and
// captures both streams. The last test needs no file and checks the text of the progress bar
// directly. In the casebase kind and size are problem fields and fix occurs only in solutions,
// which the checks on the target rely on.
const char* const KB = R"(
case definition is
  field kind type is (pump, fan) weight is 2;
  field size type is number;
end;
index definition is
  index on kind;
end;
case instance a is kind = pump; size = 1; solution is fix = one; end;
case instance b is kind = pump; size = 2; solution is fix = one; end;
case instance c is kind = fan; size = 2; solution is fix = two; end;
)";

using testing::ran;

class EvaluateCommandLine : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes that run at the same time from sharing a file.
  void SetUp() override {
    file = std::filesystem::temp_directory_path() /
           ("evaluate_cli_" + std::to_string(::getpid()) + ".case");
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // command reads it.
    std::ofstream(file) << KB;
  }
  void TearDown() override { std::filesystem::remove(file); }

  static ran evaluate(std::vector<std::string> args) {
    args.insert(args.begin(), "evaluate");
    return testing::runveltran(std::move(args));
  }

  std::filesystem::path file;
};

TEST_F(EvaluateCommandLine, HelpOnStandardOutput) {
  const ran r = evaluate({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("--target"), std::string::npos);
  EXPECT_NE(r.out.find("--threads"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST_F(EvaluateCommandLine, RefusalsAreOneLineWithExitTwo) {
  const std::string f = file.string();
  const std::vector<std::vector<std::string>> wrong = {
      {f},                                       // no target
      {f, "--target", "fix", "--bogus"},         // unknown option
      {f, "--target", "fix", "--threads", "0"},  // no threads
      {f, "--target", "fix", "--threads", "x"},
      {f, "--target", "kind"},  // a problem field, not a solution field
      {f, "--target", "nosuch"},
  };
  for (const auto& args : wrong) {
    SCOPED_TRACE(args.back());
    const ran r = evaluate(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.rfind("veltran evaluate: ", 0), 0u) << r.err;
  }
}

TEST_F(EvaluateCommandLine, FileFaultsAsTheShellReportsThem) {
  const ran missing = evaluate({"no-such-file.case", "--target", "fix"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "Filename: no-such-file.case not found\n");
  std::ofstream(file) << "case definition is\n  field kind type is (pump);\nend;\n";
  const ran bad = evaluate({file.string(), "--target", "fix"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err.rfind(file.string() + ":4:1: error: syntax error", 0), 0u) << bad.err;
  EXPECT_EQ(bad.err.back(), '\n');
}

TEST_F(EvaluateCommandLine, NoProgressWhenTheErrorStreamIsNoTerminal) {
  // a and b answer each other; c, the only fan, has no candidate.
  const ran r = evaluate({file.string(), "--target", "fix", "--json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            R"({"target":"fix","cases":3,"answered":2,"nocandidate":1,"failed":0,"accuracy":1.0,)"
            R"("baseline":{"value":"one","accuracy":1.0},"confusion":{"one":{"one":2}},)"
            R"("misses":[],"failures":[]})"
            "\n");
}

TEST(EvaluateProgress, BarCountAndTimeLeft) {
  using evaluation::progressbar;
  // Half done in 10 seconds: 10 seconds left.
  EXPECT_EQ(progressbar::render(5, 10, 10.0),
            "[" + std::string(15, '#') + std::string(15, ' ') + "] 5/10  0:10 left");
  // With nothing done there is no pace to reckon from, so no time is shown.
  EXPECT_EQ(progressbar::render(0, 4, 0.0), "[" + std::string(30, ' ') + "] 0/4");
  // 7.5 seconds for one leaves 999 * 7.5 = 7492.5, shown rounded up as 2:04:53; one in 1000 fills
  // none of the 30 cells.
  EXPECT_EQ(progressbar::render(1, 1000, 7.5),
            "[" + std::string(30, ' ') + "] 1/1000  2:04:53 left");
  EXPECT_EQ(progressbar::render(4, 4, 3.0), "[" + std::string(30, '#') + "] 4/4");
}

}  // namespace
}  // namespace veltran
