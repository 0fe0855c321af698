#include "dialogue/listread.h"

#include <gtest/gtest.h>

#include "dialogue/console.h"

namespace veltran {
namespace {

using testing::console;
using testing::render;

// The three results differ for the caller: a list may be empty and still count as an answer,
// novalue stands for a lone semicolon, and error means a message has been printed.
struct listcase {
  std::string input;
  listanswer result;
  std::string items;  // rendered; for novalue and error unused
  std::string out;    // standard output
  std::string err;    // error stream
  std::string rest;   // the next answer line afterwards
};

class ReadlistvalueTest : public ::testing::TestWithParam<listcase> {};

TEST_P(ReadlistvalueTest, ReadsOrRefuses) {
  const listcase& c = GetParam();
  console con(c.input);
  // Loads the current character that readlistvalue looks at first; it does not fetch one itself.
  readchar(con.st);
  std::unique_ptr<listitem> items;
  const listanswer result = readlistvalue(con.st, items);
  EXPECT_EQ(result, c.result);
  if (result == listanswer::list) {
    EXPECT_EQ(render(items.get()), c.items);
  } else {
    // A refused answer must not hand out the items read before the mistake, as with the "a" in
    // "[a, b]".
    EXPECT_EQ(items, nullptr);
  }
  EXPECT_EQ(con.out.str(), c.out);
  EXPECT_EQ(con.err.str(), c.err);
  EXPECT_EQ(con.nextline(), c.rest);
}

const std::string SYNTAX = "Error - Syntax Error in list\n";
// The limits differ by kind: 49 characters for a string in a list, 50 for a symbol and 50 for a
// number. Each name states its length, so the pairs sit on both sides of a limit. n50 is
// forty-eight zeros and "12", which shows that length is counted before the value, 12, is worked
// out.
const std::string s49(49, 's');
const std::string s50(50, 's');
const std::string y50 = "y" + std::string(49, '_');
const std::string y51 = "y" + std::string(50, '1');
const std::string n50 = std::string(48, '0') + "12";
const std::string n51(51, '7');

// The default fits inputs that end in "\nnext\n"; cases about leftovers of the line pass their own
// rest.
listcase ok(std::string input, std::string items, std::string rest = "next") {
  return {std::move(input), listanswer::list, std::move(items), "", "", std::move(rest)};
}
// Expects the message on the error stream and nothing on standard output. A line end inside a
// string is reported the other way round, so those rows are written out in full.
listcase bad(std::string input, std::string err, std::string rest = "next") {
  return {std::move(input), listanswer::error, "", "", std::move(err), std::move(rest)};
}

// A minus may stand apart from its digits, so "- 5" is -5, but it needs a number after it. In "[a
// b];;" the second semicolon is the one character dropped, leaving an empty line. The decimal
// point counts towards a number's length: "1." with 49 zeros has 51 characters and is refused.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReadlistvalueTest,
    ::testing::Values(
        ok("[ red 'big box' 3 -2.5 [ 1 2 ] ];\nnext\n", "red 'big box' 3 -2.5 [1 2]"),
        listcase{";\nnext\n", listanswer::novalue, "", "", "", "next"},
        listcase{"  \n\n ;\nnext\n", listanswer::novalue, "", "", "", "next"},
        ok("[ ];\nnext\n", ""), ok("[];\nnext\n", ""), ok("[[]];\nnext\n", "[]"),
        ok("[a b]\n\n\n;\nnext\n", "a b"),  // line ends are blanks
        ok("\n\n[a\nb\n]\n;\nnext\n", "a b"), ok("[a\tb] ;\nnext\n", "a b"),
        ok("[- 5 -5 5. 0.25 007];\nnext\n", "-5 -5 5 0.25 7"),
        ok("[5.x];\nnext\n", "5 x"),  // 5 followed by a point is 5
        ok("[ ']' ';' '' '[,' ];\nnext\n", "']' ';' '' '[,'"),
        ok("[Mixed_Case9 x];\nnext\n", "Mixed_Case9 x"), ok("[a]\r\n;\r\nnext\r\n", "a"),
        ok("['" + s49 + "'];\nnext\n", "'" + s49 + "'"), ok("[" + y50 + "];\nnext\n", y50),
        ok("[" + n50 + "];\nnext\n", "12"),
        // What follows the semicolon: its first character is dropped, the
        // rest begins the next answer.
        ok("[a]; x y\n", "a", "x y"), ok("[a];xy\n", "a", "y"), ok("[a];\n\nnext\n", "a", ""),
        bad("[a, b];\nnext\n", SYNTAX), bad("[a ,\nnext\n", SYNTAX), bad("[;];\nnext\n", SYNTAX),
        ok("[a b];;\nnext\n", "a b", ""), bad("[- a];\nnext\n", SYNTAX),
        bad("[- ];\nnext\n", SYNTAX), bad("[.5];\nnext\n", SYNTAX), bad("[a$b];\nnext\n", SYNTAX),
        bad("[\xc3\xa9];\nnext\n", SYNTAX), bad("[a\rb];\nnext\n", SYNTAX),
        bad("a;\nnext\n", SYNTAX), bad("'[';\nnext\n", SYNTAX), bad("];\nnext\n", SYNTAX),
        bad("[a] x\nnext\n", SYNTAX),  // missing semicolon
        bad("[a]]\nnext\n", SYNTAX), bad("[a] [b];\nnext\n", SYNTAX),
        bad("['" + s50 + "'];\nnext\n", "Error - string is too long\n"),
        bad("[" + y51 + "];\nnext\n", "Error - symbol is too long\n"),
        bad("[" + n51 + "];\nnext\n", SYNTAX),
        bad("[1." + std::string(49, '0') + "];\nnext\n", SYNTAX),
        listcase{"['abc\nnext\n", listanswer::error, "", "newline character in string\n", "",
                 "next"},
        listcase{"[a 'b\n[c];\n", listanswer::error, "", "newline character in string\n", "",
                 "[c];"}));

TEST(Readlistvalue, StringMayHoldBracketTextWithoutEndingTheList) {
  console con("[ ']' ];\n");
  readchar(con.st);
  std::unique_ptr<listitem> items;
  ASSERT_EQ(readlistvalue(con.st, items), listanswer::list);
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->type(), STRINGTYPE);
  EXPECT_EQ(items->text(), "]");
  EXPECT_EQ(items->next, nullptr);
}

TEST(Readlistvalue, ItemTypes) {
  console con("[ red 'red' 3 [ ] ];\n");
  readchar(con.st);
  std::unique_ptr<listitem> items;
  ASSERT_EQ(readlistvalue(con.st, items), listanswer::list);
  const listitem* i = items.get();
  EXPECT_EQ(i->type(), SYMBOLTYPE);
  i = i->next.get();
  EXPECT_EQ(i->type(), STRINGTYPE);
  i = i->next.get();
  EXPECT_EQ(i->type(), NUMBERTYPE);
  EXPECT_EQ(i->number(), 3.0f);
  i = i->next.get();
  EXPECT_EQ(i->type(), LISTTYPE);
  EXPECT_EQ(i->list(), nullptr);
  EXPECT_EQ(i->next, nullptr);
}

// A depth of 2 gives "[[x]];", so the outermost list counts as the first level.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + "x" +
         std::string(static_cast<std::size_t>(depth), ']') + ";";
}

TEST(Readlistvalue, NestingUpToTheLimit) {
  console con(nested(MAXNESTING) + "\nnext\n");
  readchar(con.st);
  std::unique_ptr<listitem> items;
  ASSERT_EQ(readlistvalue(con.st, items), listanswer::list);
  int depth = 1;
  const listitem* i = items.get();
  while (i->type() == LISTTYPE) {
    i = i->list();
    ++depth;
  }
  EXPECT_EQ(depth, MAXNESTING);
  EXPECT_EQ(i->text(), "x");
  EXPECT_EQ(con.nextline(), "next");
}

TEST(Readlistvalue, NestingBeyondTheLimitIsRefused) {
  // One level more is treated like any other syntax error, so " tail" is thrown away with the rest
  // of the line.
  console con(nested(MAXNESTING + 1) + " tail\nnext\n");
  readchar(con.st);
  std::unique_ptr<listitem> items;
  EXPECT_EQ(readlistvalue(con.st, items), listanswer::error);
  EXPECT_EQ(con.err.str(), "Error - Syntax Error in list\n");
  EXPECT_EQ(con.nextline(), "next");
}

TEST(Readlistvalue, LongListsAreReadInALoop) {
  // With one nested call for each item, a list this long could exhaust the stack. Releasing the
  // chain when the test ends is exercised at the same length.
  constexpr int count = 200000;
  std::string input = "[";
  for (int n = 0; n < count; ++n) input += " a";
  input += " ];\n";
  console con(input);
  readchar(con.st);
  std::unique_ptr<listitem> items;
  ASSERT_EQ(readlistvalue(con.st, items), listanswer::list);
  int length = 0;
  for (const listitem* i = items.get(); i; i = i->next.get()) ++length;
  EXPECT_EQ(length, count);
}

struct eofcase {
  const char* input;
  const char* err;
};

// Input that stops before the closing semicolon leaves nothing to ask again with, so the program
// ends instead of returning an error.
class ReadlistvalueEofTest : public ::testing::TestWithParam<eofcase> {};

TEST_P(ReadlistvalueEofTest, EndOfInputEndsTheProgram) {
  console con(GetParam().input);
  readchar(con.st);
  std::unique_ptr<listitem> items;
  EXPECT_EQ(con.exitcode([&] { readlistvalue(con.st, items); }), 1);
  EXPECT_EQ(con.err.str(), GetParam().err);
}

// The end of input takes precedence over the mistake it causes: an unclosed string and a minus
// without a number report only the missing input, with no message about the list.
INSTANTIATE_TEST_SUITE_P(Inputs, ReadlistvalueEofTest,
                         ::testing::Values(eofcase{"", "Error - unexpected end of input\n"},
                                           eofcase{"\n\n", "Error - unexpected end of input\n"},
                                           eofcase{"[a b", "Error - unexpected end of input\n"},
                                           eofcase{"[a b]\n", "Error - unexpected end of input\n"},
                                           eofcase{"['abc", "Error - unexpected end of input\n"},
                                           eofcase{"[ -", "Error - unexpected end of input\n"}));

TEST(Readlistvalue, AnswerAtTheVeryEndOfInputIsComplete) {
  // Looking past the semicolon for the character to drop meets the end of input, which must not
  // count against an answer that is already complete.
  console con("[a];");
  readchar(con.st);
  std::unique_ptr<listitem> items;
  EXPECT_EQ(readlistvalue(con.st, items), listanswer::list);
  EXPECT_EQ(con.st.io.curchar, EOF);
  EXPECT_EQ(con.nextline(), "<eof>");
}

// Discarding has two places to stop, the line end or the end of input. Here it is the latter, and
// the call returns normally, so the program ends only when something is read again.
TEST(Readlistvalue, ErrorOnTheLastLineStopsDiscardingAtTheEnd) {
  console con("[a,");
  readchar(con.st);
  std::unique_ptr<listitem> items;
  EXPECT_EQ(readlistvalue(con.st, items), listanswer::error);
  EXPECT_EQ(con.err.str(), "Error - Syntax Error in list\n");
  EXPECT_EQ(con.nextline(), "<eof>");
}

// No result is needed here: a description cannot be refused, and rest tells whether the text
// behind the full stop was discarded.
struct wordcase {
  std::string input;
  std::string words;  // rendered
  std::string out;
  std::string rest;
};

class ReadwordsTest : public ::testing::TestWithParam<wordcase> {};

TEST_P(ReadwordsTest, StoresTheSignificantWords) {
  const wordcase& c = GetParam();
  console con(c.input);
  readchar(con.st);
  std::unique_ptr<listitem> words = readwords(con.st);
  EXPECT_EQ(render(words.get()), c.words);
  for (const listitem* i = words.get(); i; i = i->next.get()) EXPECT_EQ(i->type(), STRINGTYPE);
  EXPECT_EQ(con.out.str(), c.out);
  EXPECT_EQ(con.err.str(), "");
  EXPECT_EQ(con.nextline(), c.rest);
}

const std::string WARNING = "\nWarning - word is too long\n\n";

// The first full stop ends the description wherever it stands, so "3.5" leaves '3' and "e.g."
// leaves 'e'. Words are put in lower case before the stop words are filtered, which is why "THE"
// and "IT'S" vanish. Repeated words are kept. Sixty letters are cut to fifty with a warning, and
// the comma after them still separates the next word.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, ReadwordsTest,
    ::testing::Values(wordcase{"The Pump, it's LEAKING badly. More text\nnext\n",
                               "'pump' 'leaking' 'badly'", "", "next"},
                      wordcase{"Flow of 3.5 litres.\nnext\n", "'flow' '3'", "", "next"},
                      wordcase{".\nnext\n", "", "", "next"},
                      wordcase{"   \n\n  .  trailing\nnext\n", "", "", "next"},
                      wordcase{"a\nvalve\n\nstuck\r\n.\nnext\n", "'valve' 'stuck'", "", "next"},
                      wordcase{"a-b,c;d!e?f\tg.\nnext\n", "'b' 'c' 'd' 'e' 'f' 'g'", "", "next"},
                      wordcase{"don't 42nd [x] e.g.\nnext\n", "'don't' '42nd' '[x]' 'e'", "",
                               "next"},
                      wordcase{"pump pump PUMP.\nnext\n", "'pump' 'pump' 'pump'", "", "next"},
                      wordcase{"THE Its IT'S Umm THERE.\nnext\n", "", "", "next"},
                      wordcase{std::string(50, 'W') + " x.\nnext\n",
                               "'" + std::string(50, 'w') + "' 'x'", "", "next"},
                      wordcase{std::string(60, 'w') + ",x.\nnext\n",
                               "'" + std::string(50, 'w') + "' 'x'", WARNING, "next"},
                      wordcase{std::string(60, 'w') + ".\nnext\n", "'" + std::string(50, 'w') + "'",
                               WARNING, "next"},
                      wordcase{"pump.", "'pump'", "", "<eof>"}));

TEST(Readwords, EndOfInputBeforeTheFullStopEndsTheProgram) {
  // Line ends, even an empty line, do not finish a description; without a full stop the words read
  // so far are given up and the program ends.
  for (const char* input : {"", "pump leaking", "pump leaking\n\n", "pump\n"}) {
    console con(input);
    readchar(con.st);
    EXPECT_EQ(con.exitcode([&] { readwords(con.st); }), 1) << input;
    EXPECT_EQ(con.err.str(), "Error - unexpected end of input\n") << input;
  }
}

TEST(Isstopword, TheWholeTable) {
  const char* stopwords[] = {
      "a",   "ah",    "ahem",  "am",   "an",    "any", "are", "as",  "at",    "bah", "be",
      "but", "by",    "eg",    "eh",   "etc",   "for", "gee", "ha",  "heh",   "hey", "ho",
      "ie",  "is",    "it",    "its",  "it's",  "lo",  "of",  "oh",  "ooh",   "so",  "that",
      "the", "there", "these", "this", "those", "to",  "um",  "umm", "which", "with"};
  // Guards the table of this test itself: a word lost from it would otherwise go unnoticed.
  EXPECT_EQ(std::size(stopwords), 43u);
  for (const char* w : stopwords) EXPECT_TRUE(isstopword(w)) << w;
  // "The" is not found because the lookup expects lower case, which readwords provides. "thes" and
  // "with_" check that a longer word beginning with a stop word does not match.
  for (const char* w : {"", "The", "thes", "with_", "pump", "i", "in", "on", "and", "or", "not"})
    EXPECT_FALSE(isstopword(w)) << w;
}

}  // namespace
}  // namespace veltran
