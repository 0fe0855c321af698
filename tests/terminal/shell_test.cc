// The shell typed at on a pseudo-terminal: the line editor's keys, the
// history, completion and the ends of input, seen from outside the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "terminal/pty.h"

namespace veltran::testing {
namespace {

namespace fs = std::filesystem;

const char* const casefile =
    "case definition is\n"
    "  field kind type is (alpha, beta, gamma);\n"
    "  field item type is string;\n"
    "  field parts type is list;\n"
    "end;\n"
    "index definition is\n"
    "  index on kind;\n"
    "end;\n"
    "modification definition is\n"
    "  abstraction early is (alpha, beta);\n"
    "  abstraction tools is (spanner, pliers);\n"
    "end;\n"
    "case instance c1 is\n"
    "  kind = alpha;\n"
    "  parts = [ bolt nut [ washer ] ];\n"
    "solution is\n"
    "  advice = 'first';\n"
    "end;\n"
    "case instance c2 is\n"
    "  kind = beta;\n"
    "solution is\n"
    "  advice = 'second';\n"
    "end;\n";

const std::string menu = "Enter choice (1,2,3 or 4): ";
const std::string kindprompt = "Enter choice (1 to 3): ";
const std::string itemprompt = "Enter the string value for item: ";
const std::string partsprompt = "Enter the list value for parts, use ; to terminate: ";
const std::string weights = "Use weights to select case (yes/no)? ";
const std::string addcase = "Do you want to add the new case to the casebase? (yes,no): ";
const std::string fieldnameprompt = "Enter an index fieldname (or hit RETURN): ";
const std::string valueprompt = "Enter the value for the index field: ";

std::string readfile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The rows of a screen of 80 columns after `output`, as far as the shell's
// line editor moves on it: text written over what is there, carriage
// return, line feed, backspace, a row full at 80 columns going on at the
// next, and the CSI sequences for a column, the cursor moved up, left or
// right, and the rest of the row or of the screen erased; other escape
// sequences move nothing. Trailing blanks are dropped.
std::vector<std::string> screenrows(const std::string& output) {
  std::vector<std::string> rows(1);
  std::size_t row = 0, col = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      if (++row == rows.size()) rows.emplace_back();
    } else if (c == '\b') {
      if (col > 0) --col;
    } else if (c == '\033' && i + 1 < output.size() && output[i + 1] == '[') {
      std::size_t j = i + 2;
      std::string number;
      while (j < output.size() && (std::isdigit(static_cast<unsigned char>(output[j])) ||
                                   output[j] == ';' || output[j] == '?'))
        number += output[j++];
      if (j == output.size()) break;
      const std::size_t n = number.empty() || !std::isdigit(static_cast<unsigned char>(number[0]))
                                ? 1
                                : std::stoul(number);
      switch (output[j]) {
        case 'G': col = n - 1; break;
        case 'C': col += n; break;
        case 'D': col = col > n ? col - n : 0; break;
        case 'A': row = row > n ? row - n : 0; break;
        case 'K': if (rows[row].size() > col) rows[row].resize(col); break;
        case 'J':
          if (rows[row].size() > col) rows[row].resize(col);
          rows.resize(row + 1);
          break;
        default: break;
      }
      i = j;
    } else if (c == '\033') {
      ++i;  // a two-character sequence
    } else if (static_cast<unsigned char>(c) >= ' ') {
      if (col >= 80) {
        col = 0;
        if (++row == rows.size()) rows.emplace_back();
      }
      if (rows[row].size() <= col) rows[row].resize(col + 1, ' ');
      rows[row][col++] = c;
    }
  }
  for (std::string& r : rows) r.erase(r.find_last_not_of(' ') + 1);
  return rows;
}

// Waits (a few seconds at most) until the process has been asleep for a
// while: at a terminal, the line editor waiting for a key.
void waitasleep(pid_t pid) {
  const std::string statfile = "/proc/" + std::to_string(pid) + "/stat";
  int asleep = 0;
  for (int i = 0; i < 500 && asleep < 5; ++i) {
    std::ifstream in(statfile);
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const std::size_t close = stat.rfind(')');
    asleep = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S'
                 ? asleep + 1
                 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/veltran-terminal-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    std::ofstream(folder / "kb.case") << casefile;
    fs::create_directories(folder / "home");
  }
  void TearDown() override { fs::remove_all(folder); }

  fs::path historyfile() const { return folder / "state" / "veltran" / "history"; }

  std::unique_ptr<ptysession> start(std::vector<std::string> args = {"kb.case"}) {
    return std::make_unique<ptysession>(
        VELTRAN_PROGRAM, args, folder.string(),
        std::vector<std::string>{"TERM=xterm", "HOME=" + (folder / "home").string(),
                                 "XDG_STATE_HOME=" + (folder / "state").string(),
                                 "PATH=/usr/bin:/bin"});
  }

  // Waits for the prompt, then types the keys; a prompt that never comes
  // fails the test with the screen so far.
  static void answer(ptysession& s, const std::string& prompt, const std::string& keys) {
    ASSERT_TRUE(s.waitfor(prompt)) << "no prompt \"" << prompt << "\" in:\n" << s.output();
    s.type(keys);
  }

  // Menu choice 1 with kind beta, the item typed with `itemkeys` and no
  // parts, retrieval by weights; the adapted case is then on the screen.
  static void consultwithitem(ptysession& s, const std::string& itemkeys) {
    answer(s, menu, "1" + keys::enter);
    answer(s, kindprompt, "2" + keys::enter);
    answer(s, itemprompt, itemkeys + keys::enter);
    answer(s, partsprompt, ";" + keys::enter);
    answer(s, weights, "yes" + keys::enter);
    ASSERT_TRUE(s.waitfor(addcase)) << s.output();
    s.type("no" + keys::enter);
  }

  static void endatmenu(ptysession& s) {
    answer(s, menu, keys::ctrld);
    EXPECT_EQ(s.exitcode(), 0) << s.output();
  }

  fs::path folder;
};

TEST_F(Terminal, EditingKeysMendTheAnswerBeforeItIsSent) {
  const std::string backspace = "\177";
  const std::string del = "\033[3~";
  const struct {
    const char* what;
    std::string keys;
  } cases[] = {
      {"Left and insert",
       "bg box" + keys::left + keys::left + keys::left + keys::left + keys::left + "i"},
      {"Home and insert", "ig box" + keys::home + "b"},
      {"Ctrl-A and insert", "ig box" + keys::ctrla + "b"},
      {"End after Left", "big bo" + keys::left + keys::left + keys::end + "x"},
      {"Backspace", "big boz" + backspace + "x"},
      {"Delete", "big bbox" + keys::left + keys::left + keys::left + del},
      {"Ctrl-U kills back to the start", "junk" + keys::ctrlu + "big box"},
      {"Ctrl-K kills to the end",
       "big boxjunk" + keys::left + keys::left + keys::left + keys::left + keys::ctrlk},
      {"Ctrl-W kills the word before", "big bin" + keys::ctrlw + "box"},
      {"Ctrl-C clears the line", "junk" + keys::ctrlc + "big box"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = start();
    consultwithitem(*s, c.keys);
    EXPECT_NE(s->output().find("item = 'big box';"), std::string::npos) << s->output();
    endatmenu(*s);
  }
}

TEST_F(Terminal, UpRecallsThePreviousAnswerAndCtrlRFindsOneFromAnEarlierRun) {
  fs::create_directories(historyfile().parent_path());
  std::ofstream(historyfile()) << "stored answer\n";
  auto s = start();
  // Up at the item prompt brings back the answer just given: 2.
  consultwithitem(*s, keys::up);
  EXPECT_NE(s->output().find("item = '2';"), std::string::npos) << s->output();
  consultwithitem(*s, keys::ctrlr + "sto");
  EXPECT_NE(s->output().find("item = 'stored answer';"), std::string::npos) << s->output();
  endatmenu(*s);
  // The run's answers follow the earlier ones; an answer equal to the one
  // before it (the recalled 2) is kept once.
  EXPECT_EQ(readfile(historyfile()),
            "stored answer\n1\n2\n;\nyes\nno\n1\n2\nstored answer\n;\nyes\nno\n");
}

TEST_F(Terminal, TabCompletesSymbolsFieldNamesAbstractionsAndListWords) {
  auto s = start();
  answer(*s, menu, "2" + keys::enter);
  // At the menu of kind, a symbol completes to its number.
  answer(*s, kindprompt, "be" + keys::tab + keys::enter);
  answer(*s, itemprompt, "thing" + keys::enter);
  // Inside a typed list: a stored symbol, one from a nested list, and an
  // abstraction's member.
  answer(*s, partsprompt,
         "[bo" + keys::tab + " was" + keys::tab + " spa" + keys::tab + "];" + keys::enter);
  answer(*s, fieldnameprompt, "ki" + keys::tab + keys::enter);
  // An abstraction over the field's symbols.
  answer(*s, valueprompt, "ea" + keys::tab + keys::enter);
  answer(*s, fieldnameprompt, keys::enter);
  answer(*s, weights, "y" + keys::tab + keys::enter);
  answer(*s, addcase, "n" + keys::tab + keys::enter);
  endatmenu(*s);
  const std::string& screen = s->output();
  EXPECT_NE(screen.find("kind = beta;"), std::string::npos) << screen;
  EXPECT_NE(screen.find("parts = [ bolt washer spanner ];"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("not defined"), std::string::npos) << screen;
  EXPECT_EQ(screen.find(valueprompt), screen.rfind(valueprompt)) << "value asked twice";
}

TEST_F(Terminal, TabOnSeveralMatchesListsThem) {
  auto s = start();
  answer(*s, menu, "1" + keys::enter);
  answer(*s, kindprompt, keys::tab);
  EXPECT_TRUE(s->waitfor("1) alpha  2) beta  3) gamma")) << s->output();
  // The prompt is shown again below the list, and the answer still works.
  answer(*s, kindprompt, "al" + keys::tab + keys::enter);
  answer(*s, itemprompt, keys::enter);
  answer(*s, partsprompt, ";" + keys::enter);
  answer(*s, weights, "no" + keys::enter);
  // c1 is the only candidate: no next case to offer.
  answer(*s, "Enter choice: ", keys::tab);
  EXPECT_TRUE(s->waitfor("S  B\r\n")) << s->output();
  s->type("s" + keys::enter);
  answer(*s, addcase, "no" + keys::enter);
  endatmenu(*s);
}

TEST_F(Terminal, AListGoesOnOverLinesAndWhatItLeavesAnswersTheNextPrompt) {
  auto s = start();
  answer(*s, menu, "1" + keys::enter);
  answer(*s, kindprompt, "1" + keys::enter);
  answer(*s, itemprompt, keys::enter);
  answer(*s, partsprompt, "[bolt" + keys::enter);
  // The editor reads the list's second line, with no prompt of its own.
  s->type("nut]; yes" + keys::enter);
  // The weights question is answered by the rest of that line.
  ASSERT_TRUE(s->waitfor(weights)) << s->output();
  ASSERT_TRUE(s->waitfor("parts = [ bolt nut ];")) << s->output();
  answer(*s, addcase, "no" + keys::enter);
  endatmenu(*s);
}

TEST_F(Terminal, EndOfInputAtTheMenuAndInsideADialogue) {
  const struct {
    const char* what;
    bool atmenu;
    std::string keys;
  } cases[] = {
      {"Ctrl-D at the menu", true, keys::ctrld},
      {"two Ctrl-C at the menu", true, keys::ctrlc + keys::ctrlc},
      {"Ctrl-C on a typed answer, then another", true, "12" + keys::ctrlc + keys::ctrlc},
      {"Ctrl-D at a field", false, keys::ctrld},
      {"two Ctrl-C at a field", false, "big" + keys::ctrlc + keys::ctrlc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = start();
    if (c.atmenu) {
      answer(*s, menu, c.keys);
      EXPECT_EQ(s->exitcode(), 0) << s->output();
      EXPECT_EQ(s->output().find("Error"), std::string::npos) << s->output();
    } else {
      answer(*s, menu, "1" + keys::enter);
      answer(*s, kindprompt, "1" + keys::enter);
      answer(*s, itemprompt, c.keys);
      EXPECT_EQ(s->exitcode(), 1) << s->output();
      EXPECT_NE(s->output().find("Error - unexpected end of input"), std::string::npos);
    }
    EXPECT_EQ(readfile(folder / "kb.case"), casefile);
  }
}

TEST_F(Terminal, ACtrlCThatOnlyClearedTheLineDoesNotEnd) {
  auto s = start();
  answer(*s, menu, "12" + keys::ctrlc);
  // Typing again disarms nothing, but the answer is taken.
  s->type("3" + keys::enter);
  EXPECT_TRUE(s->waitfor("List expansion is now turned ON")) << s->output();
  endatmenu(*s);
}

// Ctrl-C anywhere in a typed line, or an interrupt sent from outside, leaves
// the prompt with "^C" after it and nothing of the text (not "^C" written
// over it where the cursor stood, on a line longer than the screen is wide
// too), and the prompt comes again below; what was typed is not taken.
TEST_F(Terminal, CtrlCClearsTheLineOnTheScreenWhereverTheCursorIs) {
  std::string nineleft;
  for (int i = 0; i < 9; ++i) nineleft += keys::left;
  const std::string longline(100, 'q');  // with the prompt, over two rows
  const struct {
    const char* what;
    std::string typed;
    std::string moves;
    bool fromoutside;
  } cases[] = {
      {"cursor at the end", "hello world", "", false},
      {"cursor inside", "hello world", nineleft, false},
      {"cursor at the start", "hello world", keys::home, false},
      {"a long line, cursor at the end", longline, "", false},
      {"a long line, cursor at the start", longline, keys::home, false},
      {"from outside, cursor inside", "hello world", nineleft, true},
      {"from outside, a long line, cursor at the end", longline, "", true},
      {"from outside, a long line, cursor on its first row", longline, keys::home + nineleft,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = start();
    answer(*s, menu, c.typed + c.moves);
    ASSERT_TRUE(s->waitfor(c.typed.substr(c.typed.size() - 10))) << s->output();
    if (c.fromoutside) {
      // Sent as a person would send it: while the editor waits for a key.
      waitasleep(s->pid());
      ::kill(s->pid(), SIGINT);
    } else {
      s->type(keys::ctrlc);
    }
    ASSERT_TRUE(s->waitfor(menu)) << s->output();
    const std::vector<std::string> rows = screenrows(s->output());
    std::vector<std::string> prompts;
    for (const std::string& r : rows)
      if (r.rfind(menu.substr(0, 12), 0) == 0) prompts.push_back(r);
    ASSERT_GE(prompts.size(), 2u) << s->output();
    EXPECT_EQ(prompts[prompts.size() - 2], menu + "^C");
    EXPECT_EQ(prompts.back() + " ", menu);
    for (const std::string& r : rows) {
      EXPECT_EQ(r.find("hello"), std::string::npos) << r;
      EXPECT_EQ(r.find("qq"), std::string::npos) << r;
    }
    s->type("3" + keys::enter);
    EXPECT_TRUE(s->waitfor("List expansion is now turned ON")) << s->output();
    endatmenu(*s);
  }
}

TEST_F(Terminal, NoHistoryKeepsNoFileAndReadsNone) {
  fs::create_directories(historyfile().parent_path());
  std::ofstream(historyfile()) << "stored answer\n";
  auto s = start({"--no-history", "kb.case"});
  consultwithitem(*s, keys::ctrlr + "sto");
  endatmenu(*s);
  EXPECT_EQ(s->output().find("item = 'stored answer';"), std::string::npos) << s->output();
  EXPECT_EQ(readfile(historyfile()), "stored answer\n");
}

TEST_F(Terminal, AHistoryThatCannotBeReadOrWrittenIsIgnoredSilently) {
  // A folder where the file should be: neither read nor replaced.
  fs::create_directories(historyfile());
  auto s = start();
  consultwithitem(*s, "box");
  endatmenu(*s);
  EXPECT_TRUE(fs::is_directory(historyfile()));
  EXPECT_EQ(s->output().find("history"), std::string::npos) << s->output();
}

TEST_F(Terminal, TheHistoryFileGainsThisRunsAnswersAfterWhatItHoldsAtTheEnd) {
  fs::create_directories(historyfile().parent_path());
  std::ofstream(historyfile()) << "before\n";
  auto s = start();
  answer(*s, menu, "3" + keys::enter);
  ASSERT_TRUE(s->waitfor(menu));
  // Another run ends meanwhile and writes its answers.
  std::ofstream(historyfile(), std::ios::app) << "other run\n";
  s->type(keys::ctrld);
  EXPECT_EQ(s->exitcode(), 0);
  EXPECT_EQ(readfile(historyfile()), "before\nother run\n3\n");
  // A run that typed no answer leaves the file as it is.
  fs::remove(historyfile());
  auto quiet = start();
  answer(*quiet, menu, keys::ctrld);
  EXPECT_EQ(quiet->exitcode(), 0);
  EXPECT_FALSE(fs::exists(historyfile()));
}

TEST_F(Terminal, HistoryKeepsTheLastThousandAnswers) {
  fs::create_directories(historyfile().parent_path());
  {
    std::ofstream out(historyfile());
    for (int i = 1; i <= 1200; ++i) out << "answer " << i << "\n";
  }
  auto s = start();
  answer(*s, menu, "3" + keys::enter);
  endatmenu(*s);
  std::ifstream in(historyfile());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.front(), "answer 202");
  EXPECT_EQ(lines[998], "answer 1200");
  EXPECT_EQ(lines.back(), "3");
}

TEST_F(Terminal, OutputToAFileIsThePipedDialogueWithNoTerminalBytes) {
  // Standard input a terminal, standard output a file: no editor, and the
  // file holds what the same answers give through a pipe.
  auto s = std::make_unique<ptysession>(
      "/bin/sh", std::vector<std::string>{"-c", std::string(VELTRAN_PROGRAM) + " kb.case > out"},
      folder.string(),
      std::vector<std::string>{"TERM=xterm", "HOME=" + (folder / "home").string(),
                               "XDG_STATE_HOME=" + (folder / "state").string()});
  s->type("3\r4\r", false);
  EXPECT_EQ(s->exitcode(), 0) << s->output();
  const std::string command =
      "cd " + folder.string() + " && printf '3\\n4\\n' | " + VELTRAN_PROGRAM + " kb.case > piped";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string typed = readfile(folder / "out");
  EXPECT_EQ(typed, readfile(folder / "piped"));
  EXPECT_EQ(typed.find('\033'), std::string::npos);
  EXPECT_FALSE(fs::exists(historyfile()));
}

}  // namespace
}  // namespace veltran::testing
