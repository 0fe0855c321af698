// Loading a casebase quietly, as every subcommand does: a file that cannot
// be read is named with the operating system's reason, and a file that does
// not start is reported as check reports it, the same for each subcommand.
#include "load/load.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace veltran {
namespace {

namespace fs = std::filesystem;

struct outcome {
  int code;
  std::string out, err;
};

outcome runargs(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), "veltran");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::istringstream in(input);
  std::ostringstream out, err;
  const int code = run(static_cast<int>(args.size()), argv.data(), in, out, err);
  return {code, out.str(), err.str()};
}

class QuietLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("veltran-load-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(folder / "locked.case", fs::perms::owner_all, ignored);
    fs::remove_all(folder, ignored);
  }
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(folder / name, std::ios::binary) << text;
    return (folder / name).string();
  }
  // The same case file given to each subcommand that loads one quietly.
  std::vector<outcome> eachsubcommand(const std::string& file) {
    return {runargs({"retrieve", file}, ""), runargs({"evaluate", file, "--target", "advice"}),
            runargs({"serve", file, "--port", "0", "--host", "127.0.0.1", "--quiet"})};
  }
  fs::path folder;
};

const char* const GOOD = R"(case definition is
  field kind type is (alpha, beta);
end;
index definition is
  index on kind;
end;
case instance one is
  kind = alpha;
solution is
  advice = 'rest';
end;
)";

TEST_F(QuietLoading, AFileThatDoesNotStartIsReportedAsCheckReportsIt) {
  // A missing semicolon: the reading stops at the next token.
  std::string text = GOOD;
  text.replace(text.find("kind = alpha;"), 13, "kind = alpha");
  const std::string file = write("bad.case", text);
  const std::string expected = file + ":9:1: error: syntax error: expected ';', found 'solution'\n" +
                               "solution is\n^\n";
  for (const outcome& o : eachsubcommand(file)) {
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, expected);
  }
  // From standard input, it is named so.
  const std::string queries = write("q.json", "");
  const outcome piped = runargs({"retrieve", "-", queries}, text);
  EXPECT_EQ(piped.code, 1);
  EXPECT_EQ(piped.err, "<stdin>:9:1: error: syntax error: expected ';', found 'solution'\n"
                       "solution is\n^\n");
}

TEST_F(QuietLoading, AFileThatCannotBeReadIsNamedWithTheReason) {
  write("plain.case", GOOD);
  fs::create_directories(folder / "sub");
  struct {
    std::string file;
    std::string message;
  } cases[] = {
      {(folder / "nosuch.case").string(), "Filename: " + (folder / "nosuch.case").string() +
                                              " not found\n"},
      {(folder / "sub").string(),
       "Filename: " + (folder / "sub").string() + " cannot be read: is a directory\n"},
      {(folder / "plain.case" / "x").string(),
       "Filename: " + (folder / "plain.case" / "x").string() + " cannot be read: not a directory\n"},
  };
  for (const auto& c : cases) {
    for (const outcome& o : eachsubcommand(c.file)) {
      EXPECT_EQ(o.code, 1) << c.file;
      EXPECT_EQ(o.out, "") << c.file;
      EXPECT_EQ(o.err, c.message) << c.file;
    }
  }
  // Check names the reason as well.
  const outcome checked = runargs({"check", (folder / "sub").string()});
  EXPECT_EQ(checked.code, 2);
  EXPECT_EQ(checked.err, "veltran check: cannot read " + (folder / "sub").string() +
                             ": is a directory\n");
}

TEST_F(QuietLoading, AFileWithoutPermissionSaysSo) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may read any file";
  const std::string file = write("locked.case", GOOD);
  ::chmod(file.c_str(), 0);
  for (const outcome& o : eachsubcommand(file)) {
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "Filename: " + file + " cannot be read: permission denied\n");
  }
  EXPECT_EQ(runargs({"retrieve", (folder / "q").string(), file}).err,
            "veltran retrieve: cannot read " + file + ": permission denied\n");
  EXPECT_EQ(runargs({"check", file}).err,
            "veltran check: cannot read " + file + ": permission denied\n");
}

TEST_F(QuietLoading, TheShellKeepsItsOwnMessages) {
  std::string text = GOOD;
  text.replace(text.find("kind = alpha;"), 13, "kind = alpha");
  const outcome shell = runargs({write("bad.case", text)}, "4\n");
  EXPECT_EQ(shell.code, 1);
  EXPECT_EQ(shell.err, "Error reading case file - syntax error\nLine no 9");
  const outcome folderrun = runargs({(folder).string()}, "4\n");
  EXPECT_EQ(folderrun.out, "Filename: " + folder.string() + " not found\n\n");
}

TEST_F(QuietLoading, AGoodFileStartsWithoutAWord) {
  const std::string file = write("good.case", GOOD);
  const outcome o = runargs({"retrieve", file}, R"({"problem":{"kind":"alpha"},"adapt":false})");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find(R"("retrieved":"one")"), std::string::npos) << o.out;
}

}  // namespace
}  // namespace veltran
