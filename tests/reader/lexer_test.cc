/*
 * Runs the lexer on short texts and compares token codes, token texts, numbers, line counts and
 * fault messages with fixed values. Texts that must lex go through tokens(), which collects
 * everything up to the end of input. Texts that must fail go through fault(), which runs tokens()
 * inside a harness and keeps the exit code and the error output. Tests that look at the line count
 * or position between two tokens call next() themselves, because tokens() returns only once the
 * text is used up.
 */
#include "reader/lexer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace veltran {
namespace {

using testing::harness;

// Every token of the text, up to and including the end of input. The
// tokens' texts are views into the text, which is kept with them.
struct lexed {
  // Held through a pointer so that the characters stay put when a lexed is moved: a short
  // std::string keeps its characters inside the object itself, and moving it would leave the views
  // in `tokens` pointing at the old place.
  std::unique_ptr<std::string> text;
  std::vector<token> tokens;
  std::size_t size() const { return tokens.size(); }
  const token& operator[](std::size_t i) const { return tokens[i]; }
  const token& front() const { return tokens.front(); }
};

// The lexer is given the copy in `result`, not the parameter, so the views stay good after the
// caller's string is gone. The end token is stored too, so the size is one more than the number of
// tokens in the text.
lexed tokens(harness& h, const std::string& text) {
  lexed result{std::make_unique<std::string>(text), {}};
  lexer lx(h.st, *result.text);
  for (;;) {
    result.tokens.push_back(lx.next());
    if (result.tokens.back().code == tok::END) return result;
  }
}

// Two tokens are expected, the one asked about and the end of input; a text split in two, such as
// "<=" read as "<" and "=", would give three.
int onecode(const std::string& text) {
  harness h;
  lexed t = tokens(h, text);
  EXPECT_EQ(t.size(), 2u) << text;
  return t.front().code;
}

struct lexfault {
  int code;
  std::string err;
};

// Lexes the whole text, which must end in a fault.
lexfault fault(const std::string& text) {
  // The error output is read after ends() has returned, when the message has been written. A text
  // that lexes without a fault would leave no message, so callers that compare only `err` notice
  // that as well.
  harness h;
  int code = h.ends([&] { tokens(h, text); });
  return {code, h.err.str()};
}

TEST(Lexer, TokenCodes) {
  struct row {
    const char* text;
    int code;
  };
  // The codes are written as numbers, not as tok names, so that renumbering a token shows up here.
  // A token of one character has that character's own code, for example 91 for "["; the others lie
  // above 256, out of reach of any single byte.
  const row table[] = {
      {"'text'", 257},
      {"12", 258},
      {"!=", 259},
      {"<=", 260},
      {">=", 261},
      {"name", 299},
      {":", 58},
      {"[", 91},
      {"]", 93},
      {";", 59},
      {"=", 61},
      {"<", 60},
      {">", 62},
      {"(", 40},
      {")", 41},
      {"+", 43},
      {"-", 45},
      {"*", 42},
      {"/", 47},
      {"^", 94},
      {",", 44},
      {"abstraction", 262},
      {"and", 302},
      {"case", 263},
      {"change", 264},
      {"definition", 265},
      {"end", 266},
      {"evaluate", 267},
      {"extract", 268},
      {"field", 269},
      {"from", 270},
      {"hd", 271},
      {"index", 272},
      {"instance", 273},
      {"introduction", 274},
      {"is", 275},
      {"list", 276},
      {"local", 277},
      {"modification", 278},
      {"not", 303},
      {"number", 279},
      {"of", 280},
      {"on", 281},
      {"or", 301},
      {"pr", 282},
      {"preprocess", 283},
      {"prompt", 284},
      {"range", 285},
      {"repair", 286},
      {"reselect", 287},
      {"rule", 288},
      {"similar", 290},
      {"solution", 291},
      {"string", 289},
      {"then", 292},
      {"tl", 293},
      {"to", 294},
      {"type", 295},
      {"undefined", 296},
      {"when", 298},
      {"weight", 297},
  };
  for (const row& r : table) EXPECT_EQ(onecode(r.text), r.code) << r.text;
}

TEST(Lexer, KeywordsAreExactAndCaseSensitive) {
  // The words cover a change of case, a keyword with more name characters after it ("ends", "is_",
  // "or2") and a mere beginning of one ("h" of "hd").
  for (const char* word : {"Case", "END", "Is", "whenever", "ends", "h", "notx", "is_", "or2"}) {
    harness h;
    lexed t = tokens(h, word);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].code, tok::IDENT) << word;
    EXPECT_EQ(t[0].text, word);
  }
  EXPECT_EQ(keywordcode("weight"), tok::WEIGHT);
  EXPECT_EQ(keywordcode("Weight"), 0);
}

TEST(Lexer, NumbersFollowTheArithmeticAsWritten) {
  struct row {
    const char* text;
    float value;
  };
  // The last two differ from a correctly rounded conversion: the fraction is
  // added up digit by digit, each step rounded to a float.
  const row table[] = {
      {"0", 0.0f},
      {"007", 7.0f},
      {"5.", 5.0f},
      {"3.25", 3.25f},
      {"0.1", 0x1.99999ap-4f},
      {"123.456", 0x1.edd2f2p+6f},
      {"99999999999", 0x1.74876ep+36f},
      {"16777217.5", 16777216.0f},
      {"0.000001", 0x1.0c6f78p-20f},
  };
  for (const row& r : table) {
    harness h;
    lexed t = tokens(h, r.text);
    ASSERT_EQ(t.size(), 2u) << r.text;
    EXPECT_EQ(t[0].code, tok::NUMBER) << r.text;
    // Equality is exact on purpose. In 16777217.5 the whole part lies halfway between the floats
    // 16777216 and 16777218 and goes to the even one; adding 0.5 is less than half the gap of 2
    // and changes nothing. Rounding the number once would give 16777218.
    EXPECT_EQ(t[0].number, r.value) << r.text;
  }
}

TEST(Lexer, NumbersCarryNoSignAndEndAtTheFirstOtherCharacter) {
  harness h;
  // Seven tokens: "-", 3, 3, abc, 5, x and the end. The point after the 5 belongs to the number
  // even though no digit follows.
  lexed t = tokens(h, "-3 3abc 5.x");
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[0].code, '-');
  EXPECT_EQ(t[1].number, 3.0f);
  EXPECT_EQ(t[2].number, 3.0f);
  EXPECT_EQ(t[3].code, tok::IDENT);
  EXPECT_EQ(t[3].text, "abc");
  EXPECT_EQ(t[4].number, 5.0f);
  EXPECT_EQ(t[5].text, "x");

  // The number ends before the second point, and a point cannot start a token, which is also why
  // ".5" fails.
  lexfault f = fault("1.5.2");
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.err, "Error reading case file - unidentified lexeme\nLine no 1");
  EXPECT_EQ(fault(".5").err, "Error reading case file - unidentified lexeme\nLine no 1");
}

TEST(Lexer, HugeNumbersBecomeInfinite) {
  harness h;
  // Sixty nines are about 1e60, far above the largest float of about 3.4e38; this must give
  // infinity and not a fault.
  lexed t = tokens(h, std::string(60, '9'));
  EXPECT_TRUE(std::isinf(t[0].number));
}

TEST(Lexer, RelationalOperatorsNeedNoBlankButMustBeAdjacent) {
  harness h;
  // The blank in "< =" keeps the two apart as 60 and 61, and "==" is two tokens of 61 because
  // there is no such operator.
  lexed t = tokens(h, "a<=b>=c!=d<e>f< =g==");
  std::vector<int> codes;
  for (const token& k : t.tokens) codes.push_back(k.code);
  EXPECT_EQ(codes, (std::vector<int>{299, 260, 299, 261, 299, 259, 299, 60, 299, 62, 299, 60, 61,
                                     299, 61, 61, 0}));
}

TEST(Lexer, ExclamationNotFollowedByEquals) {
  for (const char* text : {"!", "! =", "!x", "a\n!\n"}) {
    lexfault f = fault(text);
    EXPECT_EQ(f.code, 1);
    std::string line = std::string(text) == "a\n!\n" ? "2" : "1";
    EXPECT_EQ(f.err, "Error reading case file - unidentified lexeme\nLine no " + line) << text;
  }
}

TEST(Lexer, CharactersThatStartNoToken) {
  for (std::string text :
       {std::string("a\n\n  #"), std::string("a\n\n\x80"), std::string("a\n\n\xff"),
        std::string("a\n\n") + '\0', std::string("a\n\n_x"), std::string("a\n\n\f"),
        std::string("a\n\n\"s\"")}) {
    lexfault f = fault(text);
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(f.err, "Error reading case file - unidentified lexeme\nLine no 3");
  }
}

TEST(Lexer, StringsHoldEverythingButQuoteAndNewline) {
  harness h;
  // The second string holds a backslash followed by the letter n: no escapes are interpreted.
  // Bytes above 127 and tabs are kept as they are.
  lexed t = tokens(h, "'' 'a ~ b\\n' '\xc3\xa9\t!'");
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].code, tok::STRING);
  EXPECT_EQ(t[0].text, "");
  EXPECT_EQ(t[1].text, "a ~ b\\n");
  EXPECT_EQ(t[2].text, "\xc3\xa9\t!");
}

TEST(Lexer, StringOfFiftyCharactersFitsAndFiftyOneDoNot) {
  const std::string fifty(50, 's');
  harness h;
  lexed t = tokens(h, "'" + fifty + "'");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].text, fifty);

  lexfault f = fault("x\n'" + fifty + "s'");
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.err, "Error - STRBUFSIZE not big enough\n");
  // A newline after the fiftieth character is still the overflow.
  EXPECT_EQ(fault("'" + fifty + "\n'").err, "Error - STRBUFSIZE not big enough\n");
}

TEST(Lexer, StringOpenAtTheEnd) {
  // A string that is never closed ends with the same message as one that is too long, even if it
  // is empty. The "~" in the last text is part of the string and starts no comment.
  for (const char* text : {"'", "'abc", "x\n'abc~"}) {
    lexfault f = fault(text);
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(f.err, "Error - STRBUFSIZE not big enough\n") << text;
  }
}

TEST(Lexer, NewlineInStringReportsTheLineWhereTheStringBegan) {
  lexfault f = fault("a\n  'abc\ndef'");
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.err, "Error reading case file - newline character in string\nLine no 2");
}

TEST(Lexer, IdentifierOfFiftyCharactersFitsAndFiftyOneDoNot) {
  const std::string fifty = "a" + std::string(48, 'b') + "9";
  harness h;
  lexed t = tokens(h, fifty + " " + fifty);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].text, fifty);

  // The underscore is a name character and so the fifty-first of the same name, not the start of a
  // new token.
  lexfault f = fault("\n\n" + fifty + "_");
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.err, "Error reading case file - lexeme is too long\nLine no 3");
}

// Names and white space are scanned several characters at a time: every
// name length and every place of a newline in a run of blanks, each
// character just outside the ranges of name characters right after a name,
// and names and blanks that run to the very end of the text.
TEST(Lexer, NamesAndBlanksOfEveryLengthAndEnding) {
  const std::string namechars = "aZ9_zA0Mm5";
  // Most of these are the neighbours of the name ranges in ASCII: "/" and ":" around the digits,
  // "@" and "[" around the capitals, "`" and "{" around the small letters, "^" and "`" around the
  // underscore. The zero byte needs the count form, since a plain literal would be empty.
  const std::string enders[] = {"/", ":", "@", "[", "^", "`", "{", "\x7f", "\x80", "\xc3\xa9",
                                "\x01", std::string(1, '\0'), "'", "~", "-", " ", "\n", "\t"};
  for (std::size_t length = 1; length <= 20; ++length) {
    std::string name;
    // Steps of 7 through ten characters visit each of them once before repeating, and `length`
    // shifts the start. Length 3 picks "_aM", whose first character is then replaced to give
    // "raM", because a digit or underscore cannot start a name.
    for (std::size_t i = 0; i < length; ++i) name += namechars[(i * 7 + length) % namechars.size()];
    if (name[0] >= '0' && name[0] <= '9') name[0] = 'q';
    if (name[0] == '_') name[0] = 'r';
    for (const std::string& ender : enders) {
      harness h;
      const std::string text = name + ender;
      lexer lx(h.st, text);
      // Only the first token is taken, as several of the enders would cause a fault on the next
      // call.
      const token t = lx.next();
      EXPECT_EQ(t.code, tok::IDENT) << text;
      EXPECT_EQ(t.text, name) << text;
    }
    harness h;
    const std::string alone = name;  // the name runs to the end of the text
    lexer lx(h.st, alone);
    EXPECT_EQ(lx.next().text, name);
    EXPECT_EQ(lx.next().code, tok::END);
  }
  // Runs of blanks of every length up to three words, with a newline at
  // each place (or two, or none), before a name and at the end.
  const std::string blanks = " \t\r ";
  for (std::size_t length = 1; length <= 24; ++length) {
    for (std::size_t at = 0; at <= length + 1; ++at) {
      std::string run;
      for (std::size_t i = 0; i < length; ++i) run += blanks[(i + at) % blanks.size()];
      if (at < length) run[at] = '\n';
      if (at + 5 < length) run[at + 5] = '\n';
      long newlines = 0;
      for (const char c : run) newlines += c == '\n';
      for (const bool last : {false, true}) {
        harness h;
        const std::string text = "a" + run + (last ? "" : "b;");
        lexer lx(h.st, text);
        EXPECT_EQ(lx.next().text, "a");
        const token t = lx.next();
        EXPECT_EQ(t.code, last ? tok::END : tok::IDENT) << length << " " << at;
        if (!last) {
          EXPECT_EQ(t.text, "b");
        }
        EXPECT_EQ(lx.lineno(), 1 + newlines) << length << " " << at;
        // The token must start right behind the run. For the end token this means that its empty
        // text points at the end of the input.
        EXPECT_EQ(t.text.data(), text.data() + 1 + run.size()) << length << " " << at;
      }
    }
  }
}

TEST(Lexer, CommentsAndLineCount) {
  harness h;
  lexer lx(h.st, "~ first\n\n  ~ third ~ 'x\nfirst~ trailing\n \t\n~ last");
  EXPECT_EQ(lx.next().code, tok::IDENT);
  EXPECT_EQ(lx.lineno(), 4);
  EXPECT_EQ(lx.next().code, tok::END);
  EXPECT_EQ(lx.lineno(), 6);
  EXPECT_EQ(lx.next().code, tok::END);
}

TEST(Lexer, TildeInsideAStringIsText) {
  harness h;
  lexed t = tokens(h, "'a~b' c");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].text, "a~b");
  EXPECT_EQ(t[1].text, "c");
}

TEST(Lexer, CarriageReturnIsWhiteSpaceAndNoLine) {
  harness h;
  lexer lx(h.st, "a\r\n\r\nb\rc");
  lx.next();
  EXPECT_EQ(lx.next().text, "b");
  EXPECT_EQ(lx.lineno(), 3);
  EXPECT_EQ(lx.next().text, "c");
  EXPECT_EQ(lx.lineno(), 3);
}

TEST(Lexer, OnlyWhiteSpaceAndComments) {
  harness h;
  lexer lx(h.st, "\n\n~ nothing\n   ");
  EXPECT_EQ(lx.next().code, tok::END);
  EXPECT_EQ(lx.lineno(), 4);
}

}  // namespace
}  // namespace veltran
