// Whole runs in-process over a case file on disk: cases added through the
// dialogue are read back by the next start, and a case file that has gone
// away since start-up is never created anew.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "adapt/adapt.h"
#include "dialogue/entry.h"
#include "driver/driver.h"
#include "retain/update.h"
#include "retrieve/retrieve.h"
#include "support/fixture.h"
#include "support/memory.h"

namespace veltran {
namespace {

namespace fs = std::filesystem;
using veltran::testing::harness;

const char* const casefile = R"(case definition is
  field kind type is (alpha, beta);
  field size type is number;
end;
index definition is
  index on kind;
end;
case instance c1 is
  kind = alpha;
  size = 1;
solution is
  advice = 'rest';
end;
)";

struct tempfile {
  fs::path path;
  explicit tempfile(const std::string& text) {
    path = fs::temp_directory_path() /
           ("veltran-test-" + std::to_string(::getpid()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".case");
    std::ofstream(path, std::ios::binary) << text;
  }
  ~tempfile() { fs::remove(path); }
  std::string read() const {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
};

int runwith(const fs::path& file, const std::string& input, std::string* out = nullptr) {
  std::istringstream in(input);
  std::ostringstream o, e;
  const std::string name = file.string();
  const char* argv[] = {"veltran", name.c_str(), nullptr};
  int code = run(2, argv, in, o, e);
  if (out) *out = o.str();
  return code;
}

TEST(CaseFile, ManyCasesAddedInARowAreAllReadBack) {
  tempfile file(casefile);
  const int added = 25;
  std::string input;
  for (int i = 0; i < added; ++i)
    input += "1\n1\n" + std::to_string(i) + "\nyes\nyes\nn" + std::to_string(i) + "\n";
  input += "4\n";
  ASSERT_EQ(runwith(file.path, input), 0);

  harness h;
  ASSERT_EQ(h.ends([&] { startup(h.st, file.read()); }), -1) << h.err.str();
  ASSERT_EQ(h.st.kb.casebase.size(), static_cast<std::size_t>(added + 1));
  EXPECT_EQ(h.st.kb.casebase.front()->name, "c1");
  for (int i = 0; i < added; ++i) {
    const caseinst& c = *h.st.kb.casebase[static_cast<std::size_t>(i + 1)];
    EXPECT_EQ(c.name, "n" + std::to_string(i));  // in the order they were added
    ASSERT_NE(c.problem, nullptr);
    EXPECT_EQ(c.problem->text(), "alpha");
    ASSERT_NE(c.problem->next, nullptr);
    EXPECT_EQ(c.problem->next->number(), static_cast<float>(i));
  }
  // The index holds them too, in file order.
  ASSERT_EQ(h.st.kb.indexdefs.front().entries.size(), 1u);
  EXPECT_EQ(h.st.kb.indexdefs.front().entries.front().cases.size(),
            static_cast<std::size_t>(added + 1));
}

TEST(CaseFile, RemovedCaseFileIsNotCreatedAndTheRunGoesOn) {
  tempfile file(casefile);
  harness h("1\n5\nyes\nyes\nkept\n");
  ASSERT_EQ(h.ends([&] { startup(h.st, file.read()); }), -1) << h.err.str();
  h.st.io.casefilename = file.path.string();
  fs::remove(file.path);
  ASSERT_EQ(h.ends([&] {
              enterusercase(h.st);
              preprocess(h.st);
              retrievecase(h.st, 1);
              adaptcase(h.st);
              askaddcase(h.st);
              endconsultation(h.st);
            }),
            -1)
      << h.err.str();
  EXPECT_FALSE(fs::exists(file.path));
  EXPECT_NE(h.err.str().find("cannot open case file"), std::string::npos) << h.err.str();
  // The case stays in this run's casebase and index.
  EXPECT_EQ(h.st.kb.casebase.front()->name, "kept");
  EXPECT_EQ(h.st.kb.indexdefs.front().entries.front().cases.front()->name, "kept");
}

TEST(CaseFile, RefusedNamesAndEndOfInputLeaveTheFileByteIdentical) {
  tempfile file(casefile);
  const std::string before = file.read();
  // A name with a blank and a keyword are asked again; the input ends before
  // a name is accepted, which ends the program without touching the file.
  std::string out;
  ASSERT_EQ(runwith(file.path, "1\n1\n\nyes\nyes\nnew case\ncase\n", &out), 1);
  EXPECT_NE(out.find("Casename new case must be"), std::string::npos);
  EXPECT_NE(out.find("Casename case is a keyword"), std::string::npos);
  EXPECT_EQ(file.read(), before);
}

TEST(CaseFile, DirectoryIsACaseFileNotFound) {
  const fs::path folder = fs::temp_directory_path();
  std::string out;
  EXPECT_EQ(runwith(folder, "", &out), 1);
  EXPECT_EQ(out, "Filename: " + folder.string() + " not found\n\n");
}

using testing::mappedbytes;

// A casebase larger than the memory the process may have: the start-up
// stops in order, with a message and exit code 1, on one thread or many, and
// the case file is left as it was. Ends the process with the run's code.
[[noreturn]] void startunderlimit(const fs::path& file) {
  // Room for the file's text and 100 MB more: far less than its records need.
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = mappedbytes() + fs::file_size(file) + (std::size_t{100} << 20);
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  std::istringstream in("4\n");
  std::ostringstream o, e;
  const std::string name = file.string();
  const char* argv[] = {"veltran", name.c_str(), nullptr};
  const int code = run(2, argv, in, o, e);
  std::fputs(e.str().c_str(), stderr);
  std::_Exit(code);
}

TEST(CaseFileDeathTest, ACasebaseBeyondTheMemoryLimitStopsWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own reservations leave a limit of address space no meaning";
#endif
  std::string text =
      "case definition is field kind type is (alpha, beta); field size type is number; end;\n"
      "index definition is index on kind; end;\n";
  for (int i = 0; i < 1500000; ++i) {
    text += "case instance c" + std::to_string(i) + " is kind = " + (i % 2 ? "alpha" : "beta") +
            "; size = " + std::to_string(i) + "; parts = [nut [bolt washer]];\n"
            "solution is advice = 'rest'; end;\n";
  }
  const tempfile file(text);
  EXPECT_EXIT(startunderlimit(file.path), ::testing::ExitedWithCode(1),
              "^Error - out of memory\n$");
  EXPECT_EQ(file.read(), text);
}

}  // namespace
}  // namespace veltran
