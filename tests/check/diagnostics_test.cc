#include "check/diagnostics.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "check/inparts.h"
#include "reader/parser.h"
#include "support/fixture.h"

namespace veltran {
namespace {

TEST(Nearestname, SuggestsOnlyANameThatIsClose) {
  const std::vector<std::string_view> colours = {"red", "green", "blue", "warm"};
  const std::vector<std::string_view> fields = {"colour", "size", "advice", "keywords"};
  const struct {
    std::string_view name;
    const std::vector<std::string_view>& candidates;
    std::string nearest;
  } table[] = {
      {"blu", colours, "blue"},     // one letter missing
      {"gren", colours, "green"},   // one letter missing, four letters long
      {"bleu", colours, "blue"},    // two letters swapped count as one edit
      {"colur", fields, "colour"},  // long names allow two edits
      {"kewords", fields, "keywords"},
      {"sise", fields, "size"},
      {"Size", fields, "size"},      // letter case is an edit like any other
      {"purple", colours, ""},       // nothing close
      {"rd", colours, "red"},        // short names allow one edit
      {"red", colours, ""},          // the name itself is no suggestion
      {"adviceadvice", fields, ""},  // far longer
  };
  for (const auto& row : table)
    EXPECT_EQ(nearestname(row.name, row.candidates), row.nearest) << row.name;
}

TEST(Nearestname, TakesTheClosestAndThenTheFirst) {
  EXPECT_EQ(nearestname("bat", {"cat", "hat"}), "cat");
  EXPECT_EQ(nearestname("advise", {"adverse", "advice"}), "advice");
  EXPECT_EQ(nearestname("x", {}), "");
  // As many edits as the name has letters are too many.
  EXPECT_EQ(nearestname("x", {"y"}), "");
}

// Namesakes in a casebase large enough to be looked for on several threads:
// every later case of a name is an error at its name, with a note at the
// first case of that name, whichever order the threads found them in.
TEST(Diagnose, EveryNamesakeOfALargeCasebaseWithTheFirstOfItsName) {
  const int cases = static_cast<int>(caseparts::SHAREDFROM) + 1000;
  std::string text =
      "case definition is field kind type is (a, b); end;\nindex definition is index on kind; end;\n";
  const std::map<int, std::string> renamed = {
      {10, "twin"}, {20000, "twin"}, {cases - 1, "twin"}, {30000, "c5"}, {40000, "solo"}};
  std::map<std::string, std::vector<std::uint32_t>> places;  // of each name, in file order
  for (int i = 0; i < cases; ++i) {
    const auto it = renamed.find(i);
    const std::string name = it != renamed.end() ? it->second : "c" + std::to_string(i);
    text += "case instance ";
    places[name].push_back(static_cast<std::uint32_t>(text.size()));
    text += name + " is kind = a; solution is x = 1; end;\n";
  }
  testing::harness h;
  readtrace trace(text);
  parsecasefile(h.st, trace);
  ASSERT_TRUE(trace.faults.empty());
  const diagnosis d = diagnose(h.st, trace);
  std::vector<std::string> got;
  for (const diagnostic& item : d.items) {
    if (item.kind != severity::error) continue;
    ASSERT_EQ(item.notes.size(), 1u) << item.text;
    got.push_back(item.text + " @" + std::to_string(item.offset) + " first @" +
                  std::to_string(item.notes[0].offset));
  }
  const auto& twin = places["twin"];
  const auto& c5 = places["c5"];
  // In file order: cases 20000, 30000 and the last.
  const std::vector<std::string> expected = {
      "case name twin is not unique @" + std::to_string(twin[1]) + " first @" +
          std::to_string(twin[0]),
      "case name c5 is not unique @" + std::to_string(c5[1]) + " first @" + std::to_string(c5[0]),
      "case name twin is not unique @" + std::to_string(twin[2]) + " first @" +
          std::to_string(twin[0]),
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(d.errors, 3u);
}

// What stands before the first block: a byte-order mark is named once, a
// stray character or word is one fault, and the rest of the file is read as
// if it were not there (its own faults still found, nothing else).
TEST(Diagnose, TextBeforeTheFirstBlockIsOneFault) {
  const std::string kb =
      "introduction is 'Parts' end;\n"
      "case definition is field colour type is (red, green); end;\n"
      "index definition is index on colour; end;\n"
      "case instance c1 is colour = red; solution is x = 1; end;\n";
  const std::string bom = "\xEF\xBB\xBF";
  const std::string mark = "UTF-8 byte-order mark: the shell cannot read it; save without it";
  const std::string fault = "case instance c2 is colour = gren; solution is x = 2; end;\n";
  const std::uint32_t faultat = static_cast<std::uint32_t>(kb.find("colour = red"));
  const struct {
    std::string text;
    std::vector<std::string> expected;  // "offset: text" of every error, in file order
    std::size_t cases = 1;              // cases read
  } table[] = {
      {bom + kb, {"0: " + mark}},
      {"#" + kb, {"0: unidentified lexeme"}},
      {"# " + kb, {"0: unidentified lexeme"}},
      {bom + "#" + kb, {"0: " + mark, "3: unidentified lexeme"}},
      {"stray " + kb, {"0: syntax error: expected 'introduction' or 'case', found 'stray'"}},
      {"$\n" + kb.substr(kb.find("case definition")), {"0: unidentified lexeme"}},
      {bom + kb + fault,
       {"0: " + mark,
        std::to_string(3 + kb.size() + fault.find("gren")) +
            ": Enumeration symbol gren not defined for field colour; did you mean 'green'?"},
       2},
      // A byte-order mark elsewhere is no mark: an unidentified lexeme as
      // any other byte that no token begins with.
      {kb.substr(0, faultat) + bom + kb.substr(faultat),
       {std::to_string(faultat) + ": unidentified lexeme",
        std::to_string(faultat + 1) + ": unidentified lexeme",
        std::to_string(faultat + 2) + ": unidentified lexeme"}},
  };
  for (const auto& row : table) {
    testing::harness h;
    readtrace trace(row.text);
    parsecasefile(h.st, trace);
    const diagnosis d = diagnose(h.st, trace);
    std::vector<std::string> got;
    for (const diagnostic& item : d.items)
      got.push_back(std::to_string(item.offset) + ": " + item.text);
    EXPECT_EQ(got, row.expected) << row.text;
    EXPECT_EQ(d.errors, row.expected.size()) << row.text;
    EXPECT_EQ(h.st.kb.casebase.size(), row.cases) << row.text;
  }
}

}  // namespace
}  // namespace veltran
