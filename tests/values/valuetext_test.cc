// The one reader of typed values, over a text: the console's results and
// messages on the same characters, the end of the text where the console
// would wait for more, and the full stop of a program's description.
#include "values/valuetext.h"

#include <gtest/gtest.h>

#include <string>

#include "dialogue/console.h"
#include "dialogue/listread.h"

namespace veltran {
namespace {

using testing::console;
using testing::render;

// Every input ends its line, so that the console never meets the end of input.
const char* const LISTS[] = {
    "[ red 'big box' 3 -2.5 [ 1 2 ] ];\n",
    ";\n",
    "[ ];\n",
    "[a, b];\n",
    "[a\nb];\n",
    "[- 5 -5 5.];\n",
    "[.5];\n",
    "['a\nb'];\n",
    "['ok' ']' ';'];\n",
    "[a] x;\n",
    "[a b]\n;\n",
    "[a]; rest\n",
    "[#];\n",
    "[a]\r\n;\r\n",
};

TEST(Valuetext, ListsReadOverTextAsAtTheConsole) {
  const std::string s50(50, 's');
  const std::string y51(51, 'y');
  std::vector<std::string> inputs(std::begin(LISTS), std::end(LISTS));
  inputs.push_back("['" + s50 + "'];\n");
  inputs.push_back("[" + y51 + "];\n");
  for (const std::string& input : inputs) {
    console con(input);
    readchar(con.st);
    std::unique_ptr<listitem> atconsole;
    const listanswer expected = readlistvalue(con.st, atconsole);

    textvalues text(input);
    std::unique_ptr<listitem> overtext;
    EXPECT_EQ(readlistvalue(text, overtext), expected) << input;
    EXPECT_EQ(render(overtext.get()), render(atconsole.get())) << input;
    EXPECT_EQ(text.message(), con.err.str() + con.out.str()) << input;
    EXPECT_FALSE(text.endedinside()) << input;
    // Both stop at the same character.
    const int next = text.current();
    EXPECT_EQ(next, con.st.io.curchar) << input;
  }
}

TEST(Valuetext, DescriptionsReadOverTextAsAtTheConsole) {
  for (const char* input : {"The Pump, it's LEAKING badly. More text\n", "Flow of 3.5 litres.\n",
                            ".\n", "a-b,c;d!e?f\tg.\n", "THE Its IT'S Umm THERE.\n"}) {
    console con(input);
    readchar(con.st);
    const std::unique_ptr<listitem> atconsole = readwords(con.st);
    textvalues text(input);
    EXPECT_EQ(render(readwords(text, fullstop::ends).get()), render(atconsole.get())) << input;
  }
}

TEST(Valuetext, AProgramsDescriptionIsReadToItsEnd) {
  struct {
    const char* text;
    const char* words;
  } cases[] = {
      {"Paper jams in the tray. It grinds", "'paper' 'jams' 'in' 'tray' 'grinds'"},
      {"Version 2.5 fails", "'version' '2' '5' 'fails'"},
      {"e.g. the U.S.B. port...", "'e' 'g' 'u' 's' 'b' 'port'"},
      {"", ""},
      {"...", ""},
      {"pump\r\nleak", "'pump' 'leak'"},
  };
  for (const auto& c : cases) {
    textvalues text(c.text);
    EXPECT_EQ(render(readwords(text, fullstop::separates).get()), c.words) << c.text;
    EXPECT_TRUE(text.endedinside()) << c.text;  // the end of the text ended it
    EXPECT_EQ(text.message(), "") << c.text;
  }
  // A word over 50 characters keeps its first 50, as at the console.
  textvalues text(std::string(60, 'W') + ".x");
  EXPECT_EQ(render(readwords(text, fullstop::separates).get()),
            "'" + std::string(50, 'w') + "' 'x'");
  EXPECT_EQ(text.message(), "\nWarning - word is too long\n\n");
}

TEST(Valuetext, AListThatTheTextEndsInsideIsGivenUpWithoutAMessage) {
  for (const char* input : {"", "[a b", "[a b]", "['open", "[a [b]]", "  "}) {
    textvalues text(input);
    std::unique_ptr<listitem> items;
    EXPECT_EQ(readlistvalue(text, items), listanswer::error) << input;
    EXPECT_EQ(items, nullptr) << input;
    EXPECT_TRUE(text.endedinside()) << input;
    EXPECT_EQ(text.message(), "") << input;
  }
  // What follows the semicolon is left, from the character after it.
  textvalues text("[a];  more");
  std::unique_ptr<listitem> items;
  ASSERT_EQ(readlistvalue(text, items), listanswer::list);
  EXPECT_EQ(text.rest(), "  more");
  textvalues crlf("[a];\r\nx");
  ASSERT_EQ(readlistvalue(crlf, items), listanswer::list);
  EXPECT_EQ(crlf.rest(), "\nx");
}

}  // namespace
}  // namespace veltran
