// Many candidates are scored in runs side by side: the case selected is the
// one a single walk selects, the first of the highest score, wherever the
// best and its equals stand among the runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "kb/interned.h"
#include "retrieve/score.h"
#include "support/fixture.h"

namespace veltran {
namespace {

constexpr int CASES = (1 << 16) + 3001;

const std::string head =
    "case definition is\n"
    "  field kind type is (pump, valve, fan);\n"
    "  field size type is number;\n"
    "  field parts type is list;\n"
    "  field keywords type is list weight is 2;\n"
    "end;\n"
    "index definition is index on kind; end;\n"
    "modification definition is\n"
    "  abstraction moving is (pump, fan);\n"
    "  field size similar range 0 to 1000;\n"
    "end;\n";

// Case i; `size` gives its size, so that the scores against a user of size
// 500 rise towards it and fall after it.
std::string casebase(const std::vector<std::pair<int, int>>& sizes) {
  std::string s = head;
  static const char* const kinds[] = {"pump", "valve", "fan"};
  static const char* const words[] = {"[rattle noise]", "[leak]", "[noise slow grease]", "[]"};
  for (int i = 0; i < CASES; ++i) {
    int size = i % 400;
    for (const auto& [at, value] : sizes) {
      if (at == i) size = value;
    }
    s += "case instance c" + std::to_string(i) + " is kind = " + kinds[i % 3] +
         "; size = " + std::to_string(size) + "; parts = [nut " + (i % 2 ? "bolt" : "[gear]") +
         "]; keywords = " + words[i % 4] + ";\nsolution is advice = 'a'; end;\n";
  }
  return s;
}

struct scored {
  std::string selected;
  float score = 0.0f;
};

scored select(const std::string& text) {
  testing::harness h;
  EXPECT_EQ(h.ends([&] { startup(h.st, text); }), -1) << h.err.str();
  auto user = std::make_unique<caseinst>();
  user->name = "user";
  user->problem = newsymbolval("kind", "fan");
  user->problem->next = newnumberval("size", 500);
  auto words = newsymbolitem("noise");
  words->next = newsymbolitem("grease");
  user->problem->next->next = newlistval("keywords", std::move(words));
  for (const auto& c : h.st.kb.casebase) h.st.cs.candidates.push_back(c.get());
  const caseinst* best = selectbestcase(h.st, *user);
  EXPECT_NE(best, nullptr);
  EXPECT_EQ(h.out.str().find("anonymous"), std::string::npos);
  return scored{best->name, casescore(h.st, *best, *user)};
}

scored selectalone(const std::string& text) {
  return testing::ononeprocessor([&] { return select(text); });
}

// The cases that are fans with the user's two words: i = 2 modulo 12.
constexpr int LASTFAN = (CASES - 3) / 12 * 12 + 2;

TEST(ScoringInRuns, SelectsTheCaseOneWalkSelects) {
  static_assert(LASTFAN < CASES && LASTFAN + 12 >= CASES);
  const struct {
    const char* what;
    std::vector<std::pair<int, int>> sizes;
  } layouts[] = {
      // Sizes repeat every 400 cases: the best score comes again and again,
      // and the first of them is selected.
      {"equals in every run", {}},
      {"the best alone in the last run", {{LASTFAN, 500}}},
      {"the best alone in the first run", {{14, 500}}},
      {"equal bests at both ends", {{LASTFAN, 500}, {2, 500}}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.what);
    const std::string text = casebase(layout.sizes);
    const scored inruns = select(text);
    const scored alone = selectalone(text);
    EXPECT_EQ(inruns.selected, alone.selected);
    EXPECT_EQ(inruns.score, alone.score);
  }
  // Worked out: fan, keywords noise and grease, size 500 only where planted.
  EXPECT_EQ(select(casebase({{LASTFAN, 500}})).selected, "c" + std::to_string(LASTFAN));
  EXPECT_EQ(select(casebase({{LASTFAN, 500}, {2, 500}})).selected, "c2");
}

}  // namespace
}  // namespace veltran
