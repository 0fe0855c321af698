// A case file read from disk into memory that the reader gives back as it
// goes: what the reader builds, and where it reports a fault, do not depend
// on how much of the text is still held.
#include "reader/casetext.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "readfile.h"

namespace veltran {
namespace {

namespace fs = std::filesystem;
using readertest::reading;

struct tempfile {
  fs::path path;
  explicit tempfile(const std::string& text) {
    path =
        fs::temp_directory_path() /
        ("veltran-casetext-" + std::to_string(::getpid()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".case");
    std::ofstream(path, std::ios::binary) << text;
  }
  ~tempfile() { fs::remove(path); }
};

// Some 9 MB: the reader passes many of the places where it gives text back.
constexpr int CASES = 60000;

std::string largefile(const std::string& tail = "") {
  std::string text =
      "case definition is\n  field kind type is (alpha, beta);\n  field size type is number;\n"
      "end;\nindex definition is\n  index on kind;\nend;\n";
  for (int i = 1; i <= CASES; ++i) {
    const std::string n = std::to_string(i);
    text += "~ case number " + n + " of the generated ones, with a comment of its own\n";
    text += "case instance c" + n + " is kind = " + (i % 3 == 0 ? "beta" : "alpha") +
            "; size = " + n + ";\nsolution is advice = 'rest " + n + "'; end;\n";
  }
  return text + tail;
}

reading readfrom(const fs::path& path) {
  reading r;
  casetext text;
  EXPECT_TRUE(text.load(path.string()));
  r.code = r.h->ends([&] { readcasefile(r.h->st, text); });
  r.err = r.h->err.str();
  if (r.code == -1) {
    EXPECT_TRUE(text.view().empty());  // all given back once read
  }
  return r;
}

TEST(CaseText, LargeFileReadsAsFromOneString) {
  const std::string contents = largefile();
  tempfile file(contents);
  casetext loaded;
  ASSERT_TRUE(loaded.load(file.path.string()));
  EXPECT_EQ(loaded.view(), contents);
  loaded.clear();

  const reading r = readfrom(file.path);
  ASSERT_EQ(r.code, -1) << r.err;
  ASSERT_EQ(r.kb().casebase.size(), static_cast<std::size_t>(CASES));
  for (const int i : {1, CASES / 2, CASES - 1, CASES}) {
    const caseinst& c = *r.kb().casebase[static_cast<std::size_t>(i - 1)];
    const std::string n = std::to_string(i);
    EXPECT_EQ(c.name, "c" + n);
    ASSERT_NE(c.problem, nullptr);
    EXPECT_EQ(c.problem->text(), i % 3 == 0 ? "beta" : "alpha");
    ASSERT_NE(c.problem->next, nullptr);
    EXPECT_EQ(c.problem->next->number(), static_cast<float>(i));
    ASSERT_NE(c.solution, nullptr);
    EXPECT_EQ(c.solution->text(), "rest " + n);
  }
}

TEST(CaseText, FaultAtTheEndOfALargeFileNamesItsLine) {
  // Eight lines of header, three per case, then the faulty line.
  tempfile file(largefile("case instance = ;\n"));
  const reading r = readfrom(file.path);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, readertest::syntaxerrorat(8 + 3 * CASES));
}

TEST(CaseText, WhatCannotBeReadIsRefused) {
  casetext text;
  EXPECT_FALSE(text.load((fs::temp_directory_path() / "veltran-no-such-file.case").string()));
  EXPECT_FALSE(text.load(fs::temp_directory_path().string()));  // a directory
  EXPECT_TRUE(text.view().empty());
  tempfile empty("");
  EXPECT_TRUE(text.load(empty.path.string()));
  EXPECT_TRUE(text.view().empty());
}

// Zero bytes follow the text however its size falls on the pages.
bool zerosfollow(const casetext& text) {
  const char* end = text.view().data() + text.view().size();
  return std::all_of(end, end + casetext::TAIL, [](char c) { return c == '\0'; });
}

TEST(CaseText, ZeroBytesFollowTheText) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (const std::size_t size : {std::size_t{1}, page - casetext::TAIL, page - 1, page, 3 * page}) {
    tempfile file(std::string(size, '~'));
    casetext text;
    ASSERT_TRUE(text.load(file.path.string()));
    ASSERT_EQ(text.view().size(), size);
    EXPECT_TRUE(zerosfollow(text)) << size;
  }
}

// Another program cuts the file short while it is held: the text reads as
// zero bytes from the new end on, and the reader reports a bad case file
// instead of the program being killed.
TEST(CaseText, FileCutShortWhileHeldReadsAsZeros) {
  const std::string contents = largefile();
  tempfile file(contents);
  const std::size_t kept = contents.size() / 2 + 123;
  casetext text;
  ASSERT_TRUE(text.load(file.path.string()));
  fs::resize_file(file.path, kept);
  const std::string_view view = text.view();
  ASSERT_EQ(view.size(), contents.size());
  EXPECT_EQ(view.substr(0, kept), std::string_view(contents).substr(0, kept));
  EXPECT_EQ(view.substr(kept).find_first_not_of('\0'), std::string_view::npos);

  reading r;
  r.code = r.h->ends([&] { readcasefile(r.h->st, text); });
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.h->err.str().rfind("Error reading case file - ", 0), 0u) << r.h->err.str();
}

// A pipe has no size to map: it is read to its end.
TEST(CaseText, PipeIsReadToItsEnd) {
  const std::string contents = largefile();
  const fs::path fifo =
      fs::temp_directory_path() / ("veltran-casetext-fifo-" + std::to_string(::getpid()));
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << contents; });
  casetext text;
  const bool loaded = text.load(fifo.string());
  writer.join();
  fs::remove(fifo);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(text.view(), contents);
  EXPECT_TRUE(zerosfollow(text));
}

}  // namespace
}  // namespace veltran
