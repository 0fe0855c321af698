#include "dialogue/lineeditor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

namespace veltran {
namespace {

namespace fs = std::filesystem;

TEST(Linetracker, HoldsBackTheCurrentLineUntilAFlush) {
  std::stringbuf screen;
  linetracker tracker(&screen);
  std::ostream out(&tracker);
  out << "menu\n\nEnter choice: ";
  tracker.forwardlines();
  EXPECT_EQ(screen.str(), "menu\n\n");  // the prompt is the editor's to show
  // Starting from true proves that takeline itself sets the flag to false.
  bool shown = true;
  EXPECT_EQ(tracker.takeline(shown), "Enter choice: ");
  EXPECT_FALSE(shown);
  EXPECT_EQ(screen.str(), "menu\n\n");

  // A flush that is not a read shows the line; the editor is told.
  out << "Reading...";
  out.flush();
  EXPECT_EQ(screen.str(), "menu\n\nReading...");
  out << "ok\nnext: ";
  EXPECT_EQ(screen.str(), "menu\n\nReading...ok\n");
  EXPECT_EQ(tracker.takeline(shown), "next: ");
  EXPECT_FALSE(shown);
  // The flush puts "ab" on the screen and "c" is still held back; takeline returns the whole line,
  // and the flag says that part of it is already visible.
  out << "a" << 'b';
  out.flush();
  out << "c";
  EXPECT_EQ(tracker.takeline(shown), "abc");
  EXPECT_TRUE(shown);
  EXPECT_EQ(screen.str(), "menu\n\nReading...ok\nab");
  // Taken lines are not sent again.
  out << "\n";
  EXPECT_EQ(screen.str(), "menu\n\nReading...ok\nab\n");
}

// An absolute state folder wins; an empty or relative one is ignored in favour of the home folder.
// With neither, the path is empty, which loading and saving treat as no history.
TEST(Historypath, StateHomeThenHome) {
  EXPECT_EQ(historypath("/st", "/h"), "/st/veltran/history");
  EXPECT_EQ(historypath(nullptr, "/h"), "/h/.local/state/veltran/history");
  EXPECT_EQ(historypath("", "/h"), "/h/.local/state/veltran/history");
  EXPECT_EQ(historypath("relative", "/h"), "/h/.local/state/veltran/history");
  EXPECT_EQ(historypath(nullptr, nullptr), "");
  EXPECT_EQ(historypath(nullptr, ""), "");
}

class Historyfile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this has to be a writable array.
    char pattern[] = "/tmp/veltran-history-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    // One test takes write permission away from the folder; without giving it back first, the
    // files inside could not be removed.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(folder);
  }
  fs::path folder;
};

TEST_F(Historyfile, SavedLinesComeBackAndTheFolderIsMade) {
  // Neither "deep" nor "veltran" exists yet, so saving has to create both.
  const std::string path = (folder / "deep" / "veltran" / "history").string();
  ASSERT_TRUE(savehistory(path, {"1", "big box", "[a b", "c]; rest"}));
  EXPECT_EQ(loadhistory(path), (std::vector<std::string>{"1", "big box", "[a b", "c]; rest"}));
  EXPECT_FALSE(fs::exists(path + ".new"));
}

TEST_F(Historyfile, OnlyTheLastThousandAreKept) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 1005; ++i) lines.push_back(std::to_string(i));
  const std::string path = (folder / "history").string();
  ASSERT_TRUE(savehistory(path, lines));
  const std::vector<std::string> back = loadhistory(path);
  ASSERT_EQ(back.size(), HISTORYSIZE);
  // Of 1005 lines the last 1000 remain, so the oldest kept is 1005 - 1000 + 1 = 6; for 1500 lines
  // it is 501.
  EXPECT_EQ(back.front(), "6");
  EXPECT_EQ(back.back(), "1005");
  // A longer file written by hand is cut the same way when read.
  {
    std::ofstream out(path);
    for (int i = 1; i <= 1500; ++i) out << i << "\n";
  }
  EXPECT_EQ(loadhistory(path).front(), "501");
}

TEST_F(Historyfile, WhatCannotBeReadOrWrittenIsNoHistory) {
  EXPECT_TRUE(loadhistory((folder / "missing").string()).empty());
  EXPECT_TRUE(loadhistory("").empty());
  EXPECT_FALSE(savehistory("", {"x"}));
  // A folder in the file's place is neither read nor replaced.
  fs::create_directories(folder / "taken");
  EXPECT_TRUE(loadhistory((folder / "taken").string()).empty());
  EXPECT_FALSE(savehistory((folder / "taken").string(), {"x"}));
  EXPECT_TRUE(fs::is_directory(folder / "taken"));
  // Root may write regardless of the permission bits, so the check would fail for that user.
  if (geteuid() != 0) {
    // A folder that cannot be written to keeps the old file.
    const std::string path = (folder / "history").string();
    ASSERT_TRUE(savehistory(path, {"old"}));
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_FALSE(savehistory(path, {"new"}));
    EXPECT_EQ(loadhistory(path), std::vector<std::string>{"old"});
  }
}

// What is typed at the shell is its user's alone: under the most open umask
// the file and the folders made for it are the owner's only, an older file
// open to others is closed by the next save, and no temporary file is left.
TEST_F(Historyfile, OnlyItsOwnerCanReadIt) {
  const mode_t umaskbefore = ::umask(0);
  const std::string path = (folder / "state" / "veltran" / "history").string();
  const bool saved = savehistory(path, {"my password, typed by mistake"});
  ::umask(umaskbefore);
  ASSERT_TRUE(saved);
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(path), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode(folder / "state" / "veltran"), fs::perms::owner_all);
  EXPECT_EQ(mode(folder / "state"), fs::perms::owner_all);

  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  ASSERT_TRUE(savehistory(path, {"one", "two"}));
  EXPECT_EQ(mode(path), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(loadhistory(path), (std::vector<std::string>{"one", "two"}));
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(folder / "state" / "veltran"))
    entries.push_back(entry.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"history"});
}

}  // namespace
}  // namespace veltran
