#include "dialogue/completion.h"

#include <gtest/gtest.h>

#include "reader/reader.h"
#include "support/fixture.h"

namespace veltran {
namespace {

std::vector<std::string> wordsof(const std::vector<completion>& words) {
  std::vector<std::string> result;
  for (const completion& w : words)
    result.push_back(w.replacement.empty() ? w.word : w.word + "=" + w.replacement);
  return result;
}

TEST(Completeword, EditsTheWordBeforeTheCursor) {
  const std::vector<completion> symbols = {{"alpha", ""}, {"alps", ""}, {"beta", ""}};
  const std::vector<completion> menu = {{"alpha", "1"}, {"alps", "2"}, {"beta", "3"}};
  const struct {
    const char* before;
    const std::vector<completion>* words;
    std::size_t erase;
    const char* insert;
    std::vector<std::string> choices;
  } cases[] = {
      {"b", &symbols, 0, "eta", {}},                // one match: the rest of it
      {"al", &symbols, 0, "p", {}},                 // several: their common part
      {"alp", &symbols, 0, "", {"alpha", "alps"}},  // nothing to add: the list
      {"x", &symbols, 0, "", {}},                   // no match: nothing
      {"beta", &symbols, 0, "", {}},                // complete already: nothing to add
      {"[ bolt b", &symbols, 0, "eta", {}},         // a list item after a blank
      {"[b", &symbols, 0, "eta", {}},               // ... and directly after the bracket
      {"'al", &symbols, 0, "p", {}},
      {"be", &menu, 2, "3", {}},  // a menu symbol becomes its number
      {"alp", &menu, 0, "", {"1) alpha", "2) alps"}},
      {"", &menu, 0, "", {"1) alpha", "2) alps", "3) beta"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    const completionedit edit = completeword(c.before, *c.words);
    EXPECT_EQ(edit.erase, c.erase);
    EXPECT_EQ(edit.insert, c.insert);
    EXPECT_EQ(edit.choices, c.choices);
  }
}

TEST(Completeword, AWordOfferedTwiceIsOneMatch) {
  const completionedit edit = completeword("sp", {{"spanner", ""}, {"spanner", ""}});
  EXPECT_EQ(edit.insert, "anner");
  EXPECT_TRUE(edit.choices.empty());
}

class Words : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* text =
        "case definition is\n"
        "  field kind type is (alpha, beta, gamma);\n"
        "  field shade type is (light, dark);\n"
        "  field parts type is list;\n"
        "  field extras type is list;\n"
        "end;\n"
        "index definition is\n"
        "  index on kind;\n"
        "  index on shade;\n"
        "end;\n"
        "modification definition is\n"
        "  abstraction broad is (early, gamma);\n"  // over another abstraction, defined later
        "  abstraction early is (alpha, beta);\n"
        "  abstraction tone is (light, dark);\n"
        "end;\n"
        "case instance c1 is\n"
        "  kind = alpha;\n"
        "  parts = [ bolt [ washer 'not a symbol' 3 ] nut ];\n"
        "  extras = [ ribbon ];\n"
        "solution is\n"
        "  advice = 'first';\n"
        "  parts = [ bolt glue ];\n"
        "end;\n";
    ASSERT_EQ(h.ends([&] { readcasefile(h.st, text); }), -1) << h.err.str();
  }
  testing::harness h;
};

TEST_F(Words, EachPromptOffersItsOwnWords) {
  EXPECT_EQ(wordsof(choicewords(h.st.kb.casedef[0])),
            (std::vector<std::string>{"alpha=1", "beta=2", "gamma=3"}));
  EXPECT_EQ(wordsof(indexfieldwords(h.st)), (std::vector<std::string>{"kind", "shade"}));
  // The field's symbols, then the abstractions over them in definition
  // order, also one that holds them only through another abstraction.
  EXPECT_EQ(wordsof(indexvaluewords(h.st, "kind")),
            (std::vector<std::string>{"alpha", "beta", "gamma", "broad", "early"}));
  EXPECT_EQ(wordsof(indexvaluewords(h.st, "shade")),
            (std::vector<std::string>{"light", "dark", "tone"}));
  EXPECT_TRUE(indexvaluewords(h.st, "nosuchfield").empty());
  EXPECT_EQ(wordsof(yesnowords()), (std::vector<std::string>{"yes", "no"}));
  EXPECT_EQ(wordsof(browsewords(true)), (std::vector<std::string>{"S", "B", "N"}));
  EXPECT_EQ(wordsof(browsewords(false)), (std::vector<std::string>{"S", "B"}));
}

TEST_F(Words, ListWordsAreTheFieldsStoredSymbolsAndTheAbstractions) {
  // Symbols of this field's lists only (nested ones too, problem and
  // solution), no strings or numbers, each once; then the abstractions.
  EXPECT_EQ(wordsof(listwords(h.st, "parts")),
            (std::vector<std::string>{"bolt", "nut", "washer", "glue", "broad", "early", "gamma",
                                      "alpha", "beta", "tone", "light", "dark"}));
}

}  // namespace
}  // namespace veltran
