// Which texts the grammar accepts, and the exact token at which a text that
// it does not accept is rejected: the first token that cannot continue any
// valid prefix of a case file.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "reader/readfile.h"

namespace veltran {
namespace {

using namespace readertest;

// The tokens of `text` (separated by single blanks) one per line; the token
// marked with a leading "@" is where the error is expected. Returns the text
// and the marked token's offset from the first line.
std::pair<std::string, int> spread(const std::string& text) {
  std::string out;
  int line = 0;
  int marked = -1;
  bool start = true;
  for (char c : text) {
    if (c == ' ') {
      out += '\n';
      ++line;
      start = true;
      continue;
    }
    if (c == '@' && start) {
      marked = line;
      continue;
    }
    start = false;
    out += c;
  }
  return {out, marked};
}

struct errorcase {
  const char* text;  // tokens separated by blanks; "@" marks the failing token
};

void expectsyntaxerror(const std::string& file, long line, const std::string& what) {
  reading r = readtext(file);
  EXPECT_EQ(r.code, 1) << what;
  EXPECT_EQ(r.err, syntaxerrorat(line)) << what;
}

TEST(Grammar, ValidConditions) {
  const char* const conditions[] = {
      "(x + 1) > 3",
      "(x is y or z is w)",
      "hd(x) = -1",
      "((x)) > 3",
      "not (x) > 3",
      "(hd(x) is y)",
      "x ^ - y > 0",
      "- x ^ y < 2",
      "(x is y) and (z + 1) * 2 >= 3",
      "tl(hd(l)) is [a [b] 'c' -1 []]",
      "tl(l) is 'text'",
      "hd(tl(l)) != x * 2",
      "x is undefined",
      "x is 'str'",
      "x is []",
      "x != y",
      "(((x is y)))",
      "((x + 1) * (y - 2)) <= ((3))",
      "not not x is y",
      "(not x is y) or (a is b and c < 1)",
      "1 = 1",
      "-(-x) = --x",
  };
  for (const char* c : conditions) {
    reading r = readtext(withcondition(c));
    EXPECT_EQ(r.code, -1) << c << "\n" << r.err;
  }
}

TEST(Grammar, SyntaxErrorsInConditions) {
  const errorcase table[] = {
      {"( x ) @and y is z"},
      {"x is @- 1"},
      {"- 1 = @hd ( x )"},
      {"y is @hd ( x )"},
      {"( x is y ) @+ 1 > 2"},
      {"x + ( y @is z ) > 1"},
      {"( hd ( x ) @) > 3"},
      {"hd ( x ) is @undefined"},
      {"hd ( x ) is @- 1"},
      {"x < @= 3"},
      {"x = 3 @= 4"},
      {"x = @= 3"},
      {"x is y or ( z ) @then"},
      {"( x is y or ( z ) @) then"},
      {"not x @then"},
      {"( @) > 1"},
      {"x is y @z is w"},
      {"x @then"},
      {"( x ) @then"},
      {"x is y and @then"},
      {"hd @x"},
      {"hd ( @3 ) = 1"},
      {"- ( x @is y ) = 1"},
      {"x is [ a @, b ]"},
      {"( x + 1 @then"},
      {"x ^ @hd ( y ) > 1"},
      {"( x ) @is y"},
      {"x @: y"},
      {"x > @not y"},
      {"not @) x is y"},
      {"( x is y @> 1 )"},
      {"x is y @( z is w )"},
      {"x is @list"},
      {"@then x is y"},
      {"x + @+ 1 > 2"},
      {"( ( x ) @is undefined )"},
  };
  for (const errorcase& e : table) {
    std::string text(e.text);
    auto [condition, offset] = spread(text);
    ASSERT_GE(offset, 0) << text;
    // A case that names "then" itself ends the condition there.
    std::string file = text.find("then") == std::string::npos
                           ? withcondition(condition)
                           : kbhead + "repair rule definition is\nrepair rule r is\nwhen\n" +
                                 condition + "\nrepair;\nend;\nend;\n" + onecase;
    expectsyntaxerror(file, 10 + offset, text);
  }
}

TEST(Grammar, ValidActions) {
  const char* const actions[] = {
      "change x to y;",
      "change x to 'text';",
      "change x to [a 'b' 1 -2 [c] []];",
      "change x to undefined;",
      "change x extract warm from colours;",
      "change hd(x) to y;",
      "change tl(hd(x)) to 'text';",
      "change hd(x) to [];",
      "evaluate x to - 4;",
      "evaluate hd(x) to (x + 1) * 2 ^ 3;",
      "change weight of x to 0.5;",
      "repair;",
      "reselect;",
      "pr([]);",
      "pr(['Checking' owner]);",
      "repair; reselect; repair;",
  };
  for (const char* a : actions) {
    reading r = readtext(withactions(a));
    EXPECT_EQ(r.code, -1) << a << "\n" << r.err;
  }
}

TEST(Grammar, SyntaxErrorsInActions) {
  const errorcase table[] = {
      {"change x to @3 ;"},
      {"change x to @- y ;"},
      {"evaluate x to @hd ( y ) ;"},
      {"change hd ( x ) to @undefined ;"},
      {"change weight of x to @- 1 ;"},
      {"change weight of x to @y ;"},
      {"pr ( [ a ] @, [ b ] ) ;"},
      {"pr ( @) ;"},
      {"pr ( @a ) ;"},
      {"pr @[ a ] ;"},
      {"repair @end ;"},
      {"evaluate x to 3 @end ;"},
      {"evaluate x @= 3 ;"},
      {"change x extract a from @'b' ;"},
      {"change weight @to 3 ;"},
      {"change x to y ; @x = 1 ;"},
      {"change hd ( x ) @extract a from b ;"},
      {"@end ;"},
  };
  for (const errorcase& e : table) {
    auto [actions, offset] = spread(e.text);
    ASSERT_GE(offset, 0) << e.text;
    expectsyntaxerror(withactions(actions), 10 + offset, e.text);
  }
}

TEST(Grammar, SyntaxErrorsInSections) {
  struct row {
    std::string file;
    long line;
  };
  const std::string rules = "repair rule r is\nwhen x > 1\nthen repair;\nend;\n";
  const row table[] = {
      // An introduction without lines, and a comma after the last line.
      {"introduction is\nend;\n" + kbhead + onecase, 2},
      {"introduction is\n'a',\nend;\n" + kbhead + onecase, 3},
      {"introduction is\n'a'\n'b'\nend;\n" + kbhead + onecase, 3},
      // No index definition: the first token after the case definition.
      {"case definition is\nfield x type is number;\nend;\n" + onecase, 4},
      // An empty symbol set.
      {"case definition is\nfield x type is\n(\n);\nend;\n", 4},
      {"case definition is\nfield x type is (a,\nb,\n);\nend;\n", 4},
      // The weight clause comes before the prompt clause; weights are unsigned.
      {"case definition is\nfield x type is number prompt is []\nweight is 2;\nend;\n", 3},
      {"case definition is\nfield x type is number weight is\n-\n2;\nend;\n", 3},
      {"case definition is\nfield x type is symbol;\nend;\n", 2},
      {"case definition is\nend;\n", 2},
      // An index definition without entries.
      {"case definition is\nfield x type is number;\nend;\nindex definition is\nend;\n", 5},
      // A rule block without rules, and a rule without actions.
      {kbhead + "repair rule definition is\nend;\n" + onecase, 8},
      {kbhead + "preprocess rule definition is\nrepair rule r is\nwhen x > 1\nthen\nend;\n", 11},
      // The blocks in their fixed order only.
      {kbhead + "repair rule definition is\n" + rules + "end;\npreprocess rule", 13},
      {kbhead + "modification definition is\nabstraction a is (b);\nend;\n"
                "modification definition",
       10},
      // A range from a positive to a negative number.
      {kbhead + "modification definition is\nfield x similar range 1 to\n-\n2;\nend;\n", 9},
      {kbhead + "modification definition is\nfield x similar range\n+\n1 to 2;\nend;\n", 9},
      {kbhead + "modification definition is\nend;\n", 8},
      // A comma between list items.
      {kbhead + "case instance c is\nx = [a\n,\nb];\nsolution is y = 1;\nend;\n", 9},
      // The assignments after "solution is" are required.
      {kbhead + "case instance c is\nx = 1;\nsolution is\nend;\n", 10},
      {kbhead + "case instance c is\nsolution is\n", 8},
      // Negative numbers are a "-" before a number only.
      {kbhead + "case instance c is\nx = -\ny;\nsolution is y = 1;\nend;\n", 9},
      {kbhead + "case instance c is\nx = -\n-1;\nsolution is y = 1;\nend;\n", 9},
      // Local repair rules come after the solution.
      {kbhead + "case instance c is\nx = 1;\nlocal\nrepair rule", 10},
      // Local field definitions come before it.
      {kbhead + "case instance c is\nx = 1;\nsolution is y = 1;\nlocal\nfield", 11},
      // A case without its "end".
      {kbhead + "case instance c is\nx = 1;\nsolution is y = 1;\n", 10},
      // Any token after the last case.
      {kbhead + onecase + "\n~ done\nend;\n", 14},
      {kbhead + onecase + "case\ndefinition", 13},
      // A file of only white space and comments: the line count at its end.
      {"\n\n~ nothing here\n\n  ", 5},
      {"", 1},
      // A keyword written in capitals is a name.
      {"Case definition is", 1},
      {"case definition is\nfield x type is number;\nEND;\n", 3},
  };
  for (const row& r : table) expectsyntaxerror(r.file, r.line, r.file);
}

TEST(Grammar, EmptyListIsAValidListValueEverywhere) {
  std::string file =
      "case definition is\nfield x type is list prompt is [];\nend;\n"
      "index definition is\nindex on x;\nend;\n"
      "repair rule definition is\nrepair rule r is\nwhen x is [] or hd(x) is []\n"
      "then change x to []; change hd(x) to []; pr([]);\nend;\nend;\n"
      "case instance c is\nx = [];\nsolution is\ny = [[]];\nend;\n";
  reading r = readtext(file);
  EXPECT_EQ(r.code, -1) << r.err;
}

TEST(Grammar, LocalBlocksEndWithTheCase) {
  std::string file =
      kbhead +
      "case instance c is\nx = 1;\n"
      "local field definition is\nfield i type is (yes, no);\nfield j type is list;\n"
      "solution is\ny = 2;\n"
      "local repair rule definition is\n"
      "repair rule a is when x > 1 then repair; end;\n"
      "repair rule b is when x > 2 then reselect; end;\n"
      "end;\n"
      "case instance d is\nx = 3;\nsolution is\ny = 4;\nend;\n";
  reading r = readtext(file);
  ASSERT_EQ(r.code, -1) << r.err;
  ASSERT_EQ(r.kb().casebase.size(), 2u);
  EXPECT_EQ(r.kb().casebase[0]->localdefs.size(), 2u);
  EXPECT_EQ(r.kb().casebase[0]->localrules.size(), 2u);
  EXPECT_EQ(r.kb().casebase[1]->name, "d");
}

}  // namespace
}  // namespace veltran
