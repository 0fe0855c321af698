/*
 * Checks how the dialogue takes characters and lines from its input, turns answers into numbers,
 * and repeats menu and yes/no questions until an answer fits. The readers are tested by what they
 * return and by where they leave the input, since readchar and readline draw on the same stream.
 * The conversions accept any text and fall back to 0, so rejecting a wrong answer is left to the
 * questions, which compare the result with their range. Tables drive the line and choice tests;
 * the other cases stand alone.
 */
#include "dialogue/input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "dialogue/console.h"

namespace veltran {
namespace {

using testing::console;
using testing::makefield;

// The capacity counts like a character buffer with room for an end mark: 6 keeps at most 5
// characters and 52 keeps 51.
struct linecase {
  std::string input;
  std::size_t capacity;
  std::string answer;
  std::string rest;  // the next line after the answer
};

class ReadlineTest : public ::testing::TestWithParam<linecase> {};

TEST_P(ReadlineTest, ReadsOneAnswer) {
  const linecase& c = GetParam();
  console con(c.input);
  std::string answer;
  ASSERT_TRUE(readline_or_eof(con.st, answer, c.capacity));
  EXPECT_EQ(answer, c.answer);
  // Reading one more line shows that the whole first line was consumed, including the part cut off
  // and its line end.
  EXPECT_EQ(con.nextline(), c.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadlineTest,
    ::testing::Values(
        linecase{"abc\nnext\n", 52, "abc", "next"},
        linecase{" \t  a b \t\nnext\n", 52, "a b \t", "next"},  // trailing blanks stay
        linecase{"   \t \nnext\n", 52, "", "next"}, linecase{"\nnext\n", 52, "", "next"},
        linecase{"abc\r\nnext\r\n", 52, "abc", "next"},
        linecase{"a\rb\nnext\n", 52, "a\rb", "next"},  // a lone CR is an ordinary character
        linecase{"\r\nnext\n", 52, "", "next"},
        linecase{"1234567890\nnext\n", 6, "12345", "next"},  // cut, rest of line discarded
        linecase{"12345\r\nnext\n", 6, "12345", "next"},     // CR does not count towards the cut
        linecase{"last", 52, "last", "<eof>"},               // no final line end
        linecase{std::string(60, 'x') + "\nnext\n", 52, std::string(51, 'x'), "next"}));

// A 51-character answer and a longer one both come back with 51, one more than the 50 a value may
// have, so a caller can tell from the size alone that the answer was too long.
TEST(Readline, FiftyOneCharactersAreKeptApartFromFifty) {
  console con(std::string(50, 'a') + "\n" + std::string(51, 'b') + "\n" + std::string(52, 'c') +
              "\n");
  std::string answer;
  readline(con.st, answer, VALUEBUF);
  EXPECT_EQ(answer.size(), 50u);
  readline(con.st, answer, VALUEBUF);
  EXPECT_EQ(answer.size(), 51u);
  readline(con.st, answer, VALUEBUF);
  EXPECT_EQ(answer.size(), 51u);
}

TEST(Readline, EndOfInputBeforeAnyCharacter) {
  console con("");
  // The old content shows that a failed read clears the answer instead of leaving the previous one
  // in place.
  std::string answer = "old";
  EXPECT_FALSE(readline_or_eof(con.st, answer, 52));
  EXPECT_EQ(answer, "");
}

TEST(Readline, EndOfInputEndsTheProgram) {
  console con("only\n");
  std::string answer;
  // exitcode gives -1 for a normal return, so the first read succeeds and only the second, at the
  // end of input, ends the program with 1.
  EXPECT_EQ(con.exitcode([&] { readline(con.st, answer, 52); }), -1);
  EXPECT_EQ(con.exitcode([&] { readline(con.st, answer, 52); }), 1);
  EXPECT_EQ(con.err.str(), "Error - unexpected end of input\n");
}

// Counts the flushes of standard output.
class flushcounter : public std::stringbuf {
 public:
  int syncs = 0;

 protected:
  // Flushing an ostream ends up here; 0 reports success, whereas -1 would set the stream's bad
  // bit.
  int sync() override {
    ++syncs;
    return 0;
  }
};

// Prompts do not end in a line end, so without a flush a user could be asked something not yet on
// the screen. Both readers must do it, hence one count for each.
TEST(Readline, StandardOutputIsFlushedBeforeEachRead) {
  std::istringstream in("a\nb");
  flushcounter buf;
  std::ostream out(&buf);
  std::ostringstream err;
  state st(in, out, err);
  std::string answer;
  readline(st, answer, 52);
  EXPECT_EQ(buf.syncs, 1);
  readchar(st);
  EXPECT_EQ(buf.syncs, 2);
}

// Neither reader may hold characters back from the other: after 'x' is taken the line reader gets
// "y rest", and then readchar starts on the next line. curchar follows each readchar, also at the
// end of input.
TEST(Readchar, SharesTheInputWithTheLineReader) {
  console con("xy rest\r\nline\n");
  EXPECT_EQ(readchar(con.st), 'x');
  EXPECT_EQ(con.st.io.curchar, 'x');
  EXPECT_EQ(con.nextline(), "y rest");
  EXPECT_EQ(readchar(con.st), 'l');
  EXPECT_EQ(con.nextline(), "ine");
  EXPECT_EQ(readchar(con.st), EOF);
  EXPECT_EQ(con.st.io.curchar, EOF);
}

TEST(Readchar, FoldsCarriageReturnLineEnds) {
  // The pair CR LF becomes one line end, while the CR before 'x' stands alone and is returned as
  // it is, with 'x' still to come.
  console con("\r\n\rx");
  EXPECT_EQ(readchar(con.st), '\n');
  EXPECT_EQ(readchar(con.st), '\r');
  EXPECT_EQ(readchar(con.st), 'x');
}

TEST(Answernumber, ConvertsLikeAtoiInSixteenBits) {
  // Out-of-range values stick at the limits instead of wrapping, so 32768 gives 32767 and -40000
  // gives -32768. A sign counts only directly before a digit, which makes "- 3" zero.
  const std::pair<const char*, int> cases[] = {{"2", 2},
                                               {"2abc", 2},
                                               {"abc", 0},
                                               {"", 0},
                                               {"-3", -3},
                                               {"+4", 4},
                                               {"- 3", 0},
                                               {"007", 7},
                                               {"32767", 32767},
                                               {"32768", 32767},
                                               {"99999999999999999999", 32767},
                                               {"-32768", -32768},
                                               {"-40000", -32768},
                                               {" \v 5", 5}};
  for (const auto& [text, value] : cases) EXPECT_EQ(answernumber(text), value) << text;
}

TEST(Answerfloat, ConvertsTheLongestDecimalPrefix) {
  // Only decimal notation counts: "0x10" stops at the x and gives 0, and the words for infinity
  // and not-a-number give 0 as well. An exponent without digits is ignored, so "1e+" is 1.
  const std::pair<const char*, float> cases[] = {
      {"-2.5", -2.5f},    {"abc", 0.0f},   {"", 0.0f},       {"3.5x", 3.5f}, {".5", 0.5f},
      {"5.", 5.0f},       {"+7", 7.0f},    {"1e3", 1000.0f}, {"2E-1", 0.2f}, {"1e", 1.0f},
      {"1e+", 1.0f},      {"-.", 0.0f},    {"0x10", 0.0f},   {"inf", 0.0f},  {"nan", 0.0f},
      {"infinity", 0.0f}, {"1e-50", 0.0f}, {"0.1", 0.1f}};
  for (const auto& [text, value] : cases) EXPECT_EQ(answerfloat(text), value) << text;
}

TEST(Answerfloat, BeyondSinglePrecisionIsInfinite) {
  // The largest float is about 3.4e38, so 1e39 already overflows; 1e99999 is beyond double as well
  // and must end the same way.
  EXPECT_EQ(answerfloat("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(answerfloat("-1e39"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(answerfloat("1e99999"), std::numeric_limits<float>::infinity());
}

TEST(Answerfloat, RoundsToSinglePrecision) {
  EXPECT_EQ(answerfloat("1234.567891"), 1234.567891f);
  // 16777217 is 2^24 + 1, which a float cannot hold; it lies halfway between two floats and goes
  // to the even one, 16777216.
  EXPECT_EQ(answerfloat("16777217"), 16777216.0f);
}

fielddef colours() {
  fielddef f = makefield("colour", SYMBOLTYPE);
  f.symbols = {"red", "green", "blue"};
  return f;
}

TEST(Showchoices, PrintsTheMenuInDeclarationOrder) {
  console con("");
  showchoices(con.st, colours());
  // Numbering starts at 1 because 0 is what askchoice returns for no answer.
  EXPECT_EQ(con.out.str(), "\n\nSelect value for colour\n\n\t1) red\n\t2) green\n\t3) blue\n\n");
}

struct choicecase {
  const char* input;
  bool indexed;
  int choice;
  int prompts;  // how often the "Enter choice" line is printed
};

class AskchoiceTest : public ::testing::TestWithParam<choicecase> {};

// askchoice prints no menu, so the output is the choice line repeated, plus two line ends only
// when a choice was made.
TEST_P(AskchoiceTest, RepeatsOnlyThePromptLine) {
  const choicecase& c = GetParam();
  console con(c.input);
  if (c.indexed) {
    indexdef def;
    def.name = "colour";
    con.st.kb.indexdefs.push_back(def);
  }
  EXPECT_EQ(askchoice(con.st, 3, colours()), c.choice);
  std::string prompt =
      c.indexed ? "Enter choice (1 to 3): " : "Enter choice (1 to 3 or hit RETURN): ";
  std::string expected;
  for (int i = 0; i < c.prompts; ++i) expected += prompt;
  if (c.choice != 0) expected += "\n\n";
  EXPECT_EQ(con.out.str(), expected);
  EXPECT_EQ(con.err.str(), "");
}

// In the third row "abc" converts to 0, and 0, 4 and -1 are outside 1 to 3, so 3 is the fifth
// answer. 65537 would become 1 if cut to sixteen bits; since it sticks at 32767 it is refused and
// asked again.
INSTANTIATE_TEST_SUITE_P(
    Answers, AskchoiceTest,
    ::testing::Values(choicecase{"   2\n", false, 2, 1}, choicecase{"2abc\n", false, 2, 1},
                      choicecase{"abc\n0\n4\n-1\n3\n", false, 3, 5}, choicecase{"\n", false, 0, 1},
                      choicecase{"  \t\n", false, 0, 1}, choicecase{"\n \n1\n", true, 1, 3},
                      choicecase{"65537\n1\n", true, 1, 2}));

TEST(Askchoice, EndOfInputEndsTheProgram) {
  console con("9\n");
  EXPECT_EQ(con.exitcode([&] { askchoice(con.st, 3, colours()); }), 1);
  EXPECT_EQ(con.err.str(), "Error - unexpected end of input\n");
}

TEST(Askweights, OnlyExactYesOrNo) {
  // Case, abbreviation and the blank kept after "yes " each cause a refusal, so the fifth answer
  // is the first to count. Blanks in front are dropped by the line reader, as the second console
  // shows.
  console con("YES\ny\nyes \nNo\nno\n");
  EXPECT_EQ(askweights(con.st), 0);
  std::string expected = "\n\n\n";
  for (int i = 0; i < 5; ++i) expected += "Use weights to select case (yes/no)? ";
  EXPECT_EQ(con.out.str(), expected);

  console yes("  yes\n");
  EXPECT_EQ(askweights(yes.st), 1);
}

TEST(Askweights, LongAnswerIsCutNotTakenAsYes) {
  // "yes" followed by characters beyond the buffer must not turn into "yes".
  console con("yesyesyesyes\nno\n");
  EXPECT_EQ(askweights(con.st), 0);
}

TEST(Isindexfield, MatchesWholeNames) {
  console con("");
  indexdef def;
  def.name = "colour";
  con.st.kb.indexdefs.push_back(def);
  // The comparison is exact: a different case or a mere beginning of the name does not make a
  // field indexed.
  EXPECT_EQ(isindexfield(con.st, "colour"), 1);
  EXPECT_EQ(isindexfield(con.st, "Colour"), 0);
  EXPECT_EQ(isindexfield(con.st, "col"), 0);
}

}  // namespace
}  // namespace veltran
