#include "retrieve/score.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>

#include "check/lookups.h"
#include "kb/chains.h"
#include "support/builders.h"
#include "support/fixture.h"

namespace veltran {
namespace {

using testing::abstraction;
using testing::deffield;
using testing::harness;
using testing::item;
using testing::makelist;
using testing::num;
using testing::put;
using testing::similarrange;
using testing::storedcase;
using testing::str;
using testing::sub;
using testing::sym;

// colour (weight 2), size (weight 1, range 0 to 10), notes (weight 1) and
// extra (weight 0.3), with warm an abstraction of red and orange.
struct worked : harness {
  // Both cases are built to reach 2.3 by different routes: c1 through a partial colour and a near
  // size, c2 through exact size, notes and extra with no colour match.
  worked() {
    st.kb.casedef.push_back(deffield("colour", SYMBOLTYPE, 2, {"red", "orange", "blue"}));
    st.kb.casedef.push_back(deffield("size", NUMBERTYPE, 1));
    st.kb.casedef.push_back(deffield("notes", STRINGTYPE, 1));
    st.kb.casedef.push_back(deffield("extra", STRINGTYPE, 0.3f));
    st.kb.moddefs.push_back(abstraction("warm", {"red", "orange"}));
    st.kb.moddefs.push_back(similarrange("size", 0, 10));
    caseinst& c1 = storedcase(st, "c1");
    put(c1.problem, newsymbolval("colour", "red"));
    put(c1.problem, newnumberval("size", 4));
    put(c1.problem, newstringval("notes", "x"));
    caseinst& c2 = storedcase(st, "c2");
    put(c2.problem, newsymbolval("colour", "blue"));
    put(c2.problem, newnumberval("size", 6));
    put(c2.problem, newstringval("notes", "y"));
    put(c2.problem, newstringval("extra", "e"));
    caseinst& u = testing::usercase(st);
    put(u.problem, newsymbolval("colour", "orange"));
    put(u.problem, newnumberval("size", 6));
    put(u.problem, newstringval("notes", "y"));
    put(u.problem, newstringval("extra", "e"));
  }
  // Counts from 1, so that c(1) is the case named c1.
  caseinst& c(int i) { return *st.kb.casebase[i - 1]; }
  const caseinst& user() { return *st.cs.usercase; }
};

TEST(Score, WorkedExampleScoresExactlyTwoPointThree) {
  // Red and orange share warm, which gives three quarters of the colour weight; sizes 4 and 6 lie
  // 2 apart in a range 10 wide.
  worked w;
  // 2 × 0.75 + 1 × (1 − 2/10) + 0; extra is missing from c1.
  EXPECT_EQ(casescore(w.st, w.c(1), w.user()), 2.3f);
}

TEST(Score, EqualScoresOfDifferentMakeTieAndTheEarlierCandidateWins) {
  worked w;
  // c2: 0 + 1 + 1 + 0.3, which rounds to the same float as c1's 1.5 + 0.8.
  ASSERT_EQ(casescore(w.st, w.c(2), w.user()), casescore(w.st, w.c(1), w.user()));
  w.st.cs.candidates = {&w.c(1), &w.c(2)};
  EXPECT_EQ(selectbestcase(w.st, w.user()), &w.c(1));
  // With the candidates turned round c2 wins, though c1 still comes first in the casebase: a tie
  // goes by candidate order.
  w.st.cs.candidates = {&w.c(2), &w.c(1)};
  EXPECT_EQ(selectbestcase(w.st, w.user()), &w.c(2));
}

TEST(Score, SelectionTakesTheCurrentWeights) {
  worked w;
  w.st.cs.candidates = {&w.c(1), &w.c(2)};
  // baseweight stays as it was, so a selection that read it would still see a tie and give c1.
  findfielddef("extra", w.st.kb.casedef)->weight = 0.5f;  // c2: 2.5 against 2.3
  EXPECT_EQ(selectbestcase(w.st, w.user()), &w.c(2));
  findfielddef("colour", w.st.kb.casedef)->weight = 3.0f;  // c1: 3.05 against 2.5
  EXPECT_EQ(selectbestcase(w.st, w.user()), &w.c(1));
}

TEST(Score, CandidatesThatAllScoreZeroGiveTheFirst) {
  harness h;
  h.st.kb.casedef.push_back(deffield("notes", STRINGTYPE));
  caseinst& a = storedcase(h.st, "a");
  put(a.problem, newstringval("notes", "p"));
  caseinst& b = storedcase(h.st, "b");
  put(b.problem, newstringval("notes", "q"));
  caseinst& u = testing::usercase(h.st);
  put(u.problem, newstringval("notes", "other"));
  // A search that started from zero and took only higher scores would select nothing here. b has
  // to come out, although a was stored first.
  h.st.cs.candidates = {&b, &a};
  EXPECT_EQ(selectbestcase(h.st, u), &b);
  EXPECT_EQ(h.out.str(), "");
}

TEST(Score, FieldsOnOneSideOnlyContributeNothing) {
  worked w;
  caseinst& sparse = storedcase(w.st, "sparse");
  put(sparse.problem, newstringval("notes", "y"));
  put(sparse.problem, newnumberval("unasked", 3));
  // Only notes is shared.
  EXPECT_EQ(casescore(w.st, sparse, w.user()), 1.0f);
}

// Each user value starts its own search at the head of the stored chain, so the stored order of
// different names makes no difference, and both notes values meet the same stored 'a'.
TEST(Score, EachUserValueMeetsTheFirstStoredValueOfItsName) {
  harness h;
  h.st.kb.casedef.push_back(deffield("notes", STRINGTYPE, 1));
  h.st.kb.casedef.push_back(deffield("size", NUMBERTYPE, 2));
  h.st.kb.casedef.push_back(deffield("colour", SYMBOLTYPE, 4, {"red", "blue"}));
  caseinst& u = testing::usercase(h.st);
  put(u.problem, newstringval("notes", "b"));
  put(u.problem, newnumberval("size", 3));
  put(u.problem, newstringval("notes", "a"));  // a second value of one name
  caseinst& reversed = storedcase(h.st, "reversed");
  put(reversed.problem, newsymbolval("colour", "red"));
  put(reversed.problem, newnumberval("size", 3));
  put(reversed.problem, newstringval("notes", "a"));
  put(reversed.problem, newstringval("notes", "b"));  // never reached
  // notes 'b' against 'a' 0, size 2, notes 'a' against 'a' 1.
  EXPECT_EQ(casescore(h.st, reversed, u), 3.0f);
  // Neither notes value finds a partner here, and the stored other has none in the usercase; only
  // size adds its weight of 2.
  caseinst& lacking = storedcase(h.st, "lacking");
  put(lacking.problem, newstringval("other", "b"));
  put(lacking.problem, newnumberval("size", 3));
  EXPECT_EQ(casescore(h.st, lacking, u), 2.0f);
}

struct numbercase {
  float stored, user, expected;
};

TEST(Score, NumbersInsideARange) {
  // Inside a range the score is weight × (1 − difference / width): 10 against 12 gives 2 × (1 −
  // 2/20) = 1.8. The ends belong to the range, so 0 against 20 loses everything by distance. −1
  // lies outside, no range holds the pair, and unequal numbers then score 0.
  const numbercase cases[] = {
      {10, 12, 1.8f}, {12, 10, 1.8f}, {10, 30, 0.0f}, {10, 10, 2.0f}, {0, 20, 0.0f}, {-1, 10, 0.0f},
  };
  for (const numbercase& c : cases) {
    harness h;
    h.st.kb.casedef.push_back(deffield("size", NUMBERTYPE, 2));
    h.st.kb.moddefs.push_back(similarrange("size", 0, 20));
    // The values made here last until the whole expression is done, so passing references to them
    // is sound.
    EXPECT_EQ(fieldscore(h.st, *newnumberval("size", c.stored), *newnumberval("size", c.user)),
              c.expected)
        << c.stored << " against " << c.user;
  }
}

TEST(Score, EqualNumbersScoreTheWeightWithoutARange) {
  harness h;
  h.st.kb.casedef.push_back(deffield("size", NUMBERTYPE, 2));
  EXPECT_EQ(fieldscore(h.st, *newnumberval("size", 10), *newnumberval("size", 10)), 2.0f);
  // Without a range there is no nearness: 10 against 11 scores as little as any unequal pair.
  EXPECT_EQ(fieldscore(h.st, *newnumberval("size", 10), *newnumberval("size", 11)), 0.0f);
}

TEST(Score, TheFirstRangeThatHoldsBothNumbersDecides) {
  harness h;
  h.st.kb.casedef.push_back(deffield("size", NUMBERTYPE, 2));
  h.st.kb.moddefs.push_back(similarrange("other", 0, 100));
  h.st.kb.moddefs.push_back(similarrange("size", 0, 5));    // holds 4 but not 10
  h.st.kb.moddefs.push_back(similarrange("size", 0, 20));   // 2 × (1 − 6/20)
  h.st.kb.moddefs.push_back(similarrange("size", 0, 100));  // would give 1.88
  EXPECT_EQ(fieldscore(h.st, *newnumberval("size", 4), *newnumberval("size", 10)), 1.4f);
  // The high end tells which definition was found: the range of another field and the one that
  // holds only 4 were both passed over.
  const moddef* r = rangefor(h.st, 4, 10, "size");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->high, 20.0f);
  // 200 lies above each of the size ranges, and a null result means that only equal numbers can
  // score.
  EXPECT_EQ(rangefor(h.st, 4, 200, "size"), nullptr);
}

struct symbolcase {
  const char* stored;
  const char* user;
  float expected;
};

TEST(Score, SymbolsOfOneAbstractionMatchPartly) {
  // An abstraction's name never matches partly (warm against red, red
  // against hot), and only the members of one abstraction itself match
  // (yellow is in hot, red only in warm, which hot holds).
  const symbolcase cases[] = {
      {"red", "red", 1.0f},  {"red", "orange", 0.75f}, {"orange", "red", 0.75f},
      {"red", "blue", 0.0f}, {"warm", "red", 0.0f},    {"red", "warm", 0.0f},
      {"red", "hot", 0.0f},  {"yellow", "red", 0.0f},
  };
  for (const symbolcase& c : cases) {
    harness h;
    h.st.kb.casedef.push_back(deffield("colour", SYMBOLTYPE, 1, {"red", "orange", "blue"}));
    h.st.kb.moddefs.push_back(abstraction("warm", {"red", "orange"}));
    h.st.kb.moddefs.push_back(abstraction("hot", {"warm", "yellow"}));
    EXPECT_EQ(fieldscore(h.st, *newsymbolval("colour", c.stored), *newsymbolval("colour", c.user)),
              c.expected)
        << c.stored << " against " << c.user;
  }
}

TEST(Score, SameabstractionLooksOnlyAtDirectMembers) {
  harness h;
  h.st.kb.moddefs.push_back(abstraction("warm", {"red", "orange"}));
  // red is now a direct member of both, so it matches yellow through hot; orange is in hot only by
  // way of warm and does not.
  h.st.kb.moddefs.push_back(abstraction("hot", {"warm", "yellow", "red"}));
  EXPECT_EQ(sameabstraction(h.st, "red", "orange"), 1);
  EXPECT_EQ(sameabstraction(h.st, "yellow", "red"), 1);
  EXPECT_EQ(sameabstraction(h.st, "yellow", "orange"), 0);
  // Both names stand directly in hot, but warm is itself an abstraction, and an abstraction's name
  // gets no partial match.
  EXPECT_EQ(sameabstraction(h.st, "warm", "red"), 0);
  EXPECT_EQ(sameabstraction(h.st, "red", "blue"), 0);
}

TEST(Score, PartialSymbolScoreIsThreeQuartersOfTheWeight) {
  harness h;
  h.st.kb.casedef.push_back(deffield("colour", SYMBOLTYPE, 2, {"red", "orange"}));
  h.st.kb.moddefs.push_back(abstraction("warm", {"red", "orange"}));
  EXPECT_EQ(fieldscore(h.st, *newsymbolval("colour", "red"), *newsymbolval("colour", "orange")),
            1.5f);
}

TEST(Score, Strings) {
  harness h;
  h.st.kb.casedef.push_back(deffield("notes", STRINGTYPE, 3));
  EXPECT_EQ(fieldscore(h.st, *newstringval("notes", "a b"), *newstringval("notes", "a b")), 3.0f);
  // Strings match as a whole or not at all: neither letter case nor a trailing blank is forgiven,
  // unlike the tolerant matching of keywords.
  EXPECT_EQ(fieldscore(h.st, *newstringval("notes", "a b"), *newstringval("notes", "a B")), 0.0f);
  EXPECT_EQ(fieldscore(h.st, *newstringval("notes", "x"), *newstringval("notes", "x ")), 0.0f);
}

TEST(Score, UnknownStoredTypeEndsTheProgram) {
  harness h;
  auto s = newstringval("notes", "x");
  s->settype(7);
  EXPECT_EQ(h.ends([&] { fieldscore(h.st, *s, *newstringval("notes", "x")); }), 1);
  EXPECT_EQ(h.err.str(), "Huh? - Unknown type comparing field notes\n");
}

// Anonymous usercase values (set by pre-processing rules) are held against
// stored solution values.
struct anonymous : harness {
  // advice is set in the usercase but not defined in the casedef, which is what makes it
  // anonymous.
  anonymous() {
    st.kb.casedef.push_back(deffield("colour", SYMBOLTYPE, 1, {"red", "blue"}));
    caseinst& u = testing::usercase(st);
    put(u.problem, newsymbolval("colour", "red"));
    put(u.problem, newstringval("advice", "ok"));
  }
  // The red colour gives each case made here a score of 1, so whatever goes beyond that comes from
  // the solution.
  caseinst& make(const std::string& name, std::unique_ptr<fieldval> solution) {
    caseinst& c = storedcase(st, name);
    put(c.problem, newsymbolval("colour", "red"));
    put(c.solution, std::move(solution));
    return c;
  }
};

TEST(Score, AnonymousFieldMatchesTheSolutionAndSaysSoEachTimeACaseIsScored) {
  anonymous a;
  caseinst& same = a.make("same", newstringval("advice", "ok"));
  caseinst& other = a.make("other", newstringval("advice", "no"));
  caseinst& none = a.make("none", newstringval("unrelated", "ok"));
  // other and none reach 1, same reaches 2. The message comes twice, since it tells that a
  // solution field of that name was found, not that the values agree: other says it too, and none
  // says nothing.
  a.st.cs.candidates = {&other, &none, &same};
  EXPECT_EQ(selectbestcase(a.st, *a.st.cs.usercase), &same);
  EXPECT_EQ(a.out.str(),
            "anonymous field matches solution fieldname: advice\n"
            "anonymous field matches solution fieldname: advice\n");
  EXPECT_EQ(casescore(a.st, same, *a.st.cs.usercase), 2.0f);  // default weight 1
}

TEST(Score, AFieldDefinedLocallyIsNotAnonymousForThatCase) {
  anonymous a;
  caseinst& local = a.make("local", newstringval("advice", "ok"));
  // With its own definition of advice, the case is no longer compared through its solution. The
  // local weight of 5 adds nothing, as there is no advice among its problem values, and the score
  // stays at colour's 1.
  local.localdefs.push_back(deffield("advice", STRINGTYPE, 5));
  EXPECT_EQ(isanonymousfield(a.st, "advice", local), 0);
  EXPECT_EQ(isanonymousfield(a.st, "colour", local), 0);
  // The answer depends on the case asked about: the usercase has no local definition of advice.
  EXPECT_EQ(isanonymousfield(a.st, "advice", *a.st.cs.usercase), 1);
  EXPECT_EQ(casescore(a.st, local, *a.st.cs.usercase), 1.0f);
  EXPECT_EQ(a.out.str(), "");
}

TEST(Score, AnonymousValueOfAnotherTypeScoresZero) {
  anonymous a;
  // The user's string against a stored number 0 (the user's number slot is 0).
  caseinst& number = a.make("number", newnumberval("advice", 0));
  caseinst& symbol = a.make("symbol", newsymbolval("advice", "ok"));
  // The 1 is colour's alone. The message is still given, because the name is found before the
  // types are seen to differ.
  EXPECT_EQ(casescore(a.st, number, *a.st.cs.usercase), 1.0f);
  EXPECT_EQ(casescore(a.st, symbol, *a.st.cs.usercase), 1.0f);
  EXPECT_EQ(a.out.str(),
            "anonymous field matches solution fieldname: advice\n"
            "anonymous field matches solution fieldname: advice\n");
}

TEST(Score, FieldweightIsOneForUndefinedNames) {
  harness h;
  h.st.kb.casedef.push_back(deffield("size", NUMBERTYPE, 2.5f));
  EXPECT_EQ(fieldweight(h.st, "size"), 2.5f);
  // Names are compared with letter case, so Size counts as undefined and gets the default weight.
  EXPECT_EQ(fieldweight(h.st, "Size"), 1.0f);
}

struct skeletoncase {
  const char* word;
  const char* skeleton;
};

TEST(Score, Wordskeleton) {
  // The lower-case letters of nastie are dropped, and so is an immediate repeat. letter keeps l
  // and r, giving lr. In ball the second l is a repeat and goes, giving bl; in balal an a stands
  // between the two, so both stay and give bll. Capitals are kept, and a word made only of dropped
  // letters gives an empty skeleton.
  const skeletoncase cases[] = {
      {"letter", "lr"},     {"latter", "lr"}, {"leek", "lk"},   {"leak", "lk"}, {"balal", "bll"},
      {"ball", "bl"},       {"form", "form"}, {"from", "from"}, {"", ""},       {"nastie", ""},
      {"NASTIE", "NASTIE"}, {"aab", "b"},     {"bbb", "b"},     {"bab", "bb"},
  };
  for (const skeletoncase& c : cases) EXPECT_EQ(wordskeleton(c.word), c.skeleton) << c.word;
}

struct matchcase {
  const char* a;
  const char* b;
  int expected;
};

TEST(Score, Wordmatch) {
  // Words match when their skeletons are equal, or become equal by exchanging neighbours: form and
  // from differ in o and r. brc against rcb is a rotation, which no exchange of neighbours along
  // the walk can undo. A blank stays in the skeleton, so bluescreen gives blucr but the two
  // separate words give 'blu cr'. Two empty skeletons match.
  const matchcase cases[] = {
      {"letter", "latter", 1}, {"leek", "leak", 1},
      {"form", "from", 1},     {"from", "form", 1},
      {"ball", "balal", 0},    {"ball", "bal", 1},
      {"pump", "pumps", 1},    {"Leak", "leek", 0},
      {"brcd", "rbcd", 1},     {"brc", "rcb", 0},
      {"x", "y", 0},           {"", "", 1},
      {"br", "rb", 1},         {"bluescreen", "blue screen", 0},
  };
  for (const matchcase& c : cases) EXPECT_EQ(wordmatch(c.a, c.b), c.expected) << c.a << " " << c.b;
}

// The skeleton as written: skeleton letters are dropped, and so is a letter
// equal to the last one copied when no skeleton letter was dropped since.
std::string literalskeleton(const std::string& word) {
  std::string copy;
  bool droppedsince = false;
  for (const char c : word) {
    if (std::string_view("nastie").find(c) != std::string_view::npos) {
      droppedsince = true;
    } else if (!copy.empty() && c == copy.back() && !droppedsince) {
      // droppedsince is left alone here; it is false already, or this branch would not have been
      // taken.
      continue;
    } else {
      copy += c;
      // Without this, abb would give bb: the a sets the flag, and it would still be set when the
      // second b is compared.
      droppedsince = false;
    }
  }
  return copy;
}

// The exchange step as written: a copy of the first skeleton is rewritten
// position by position, each position seeing the earlier exchanges.
int literalwordmatch(const std::string& a, const std::string& b) {
  std::string x = literalskeleton(a);
  const std::string y = literalskeleton(b);
  if (x.size() >= 2 && y.size() >= 2) {
    // After an exchange both positions agree with y, and the walk goes on, so more than one pair
    // may be exchanged: brcd against rbdc becomes rbcd at i = 0 and rbdc at i = 2. Exchanges never
    // change the length, so skeletons of different lengths cannot match.
    for (std::size_t i = 0; i + 1 < x.size() && i + 1 < y.size(); ++i) {
      if (x[i] == y[i + 1] && x[i + 1] == y[i]) std::swap(x[i], x[i + 1]);
    }
  }
  return x == y ? 1 : 0;
}

TEST(Score, SkeletonAndWordmatchAgreeWithTheRulesAsWritten) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> length(0, 7);
  std::uniform_int_distribution<int> letter(0, 4);
  // The range 0 to 4 picks the five letters and leaves out the terminating zero of the array.
  const char letters[] = "ppqae";  // a and e are skeleton letters; p often repeats
  int matches = 0;
  for (int i = 0; i < 50000; ++i) {
    std::string a;
    std::string b;
    // The length is drawn once, in the loop's first part; it may be 0, so empty words are compared
    // too.
    for (int n = length(random); n > 0; --n) a += letters[letter(random)];
    for (int n = length(random); n > 0; --n) b += letters[letter(random)];
    ASSERT_EQ(wordskeleton(a), literalskeleton(a)) << a;
    ASSERT_EQ(wordmatch(a, b), literalwordmatch(a, b)) << a << " " << b;
    matches += wordmatch(a, b);
  }
  EXPECT_GT(matches, 250);  // the comparison is not only of mismatches
}

struct keywordcase {
  std::vector<item> stored;
  std::vector<item> user;
  float expected;  // with the keywords weight 2
  const char* what;
};

TEST(Score, Keywords) {
  const keywordcase cases[] = {
      {{sym("leak")}, {str("leek")}, 2.0f, "tolerant word match"},
      {{sym("bluescreen")}, {str("blue"), str("screen")}, 2.0f, "two words joined"},
      {{sym("bluescreen")}, {str("bl"), str("ue"), str("screen")}, 2.0f, "three words joined"},
      {{sym("pump")}, {str("pump"), str("pump")}, 2.0f, "the count stops at the list length"},
      {{sym("x")}, {str("x"), str("s"), str("s")}, 6.0f, "one word may add three"},
      {{sym("leak"), sym("pump")}, {str("leek")}, 1.0f, "divided by the stored length"},
      {{sym("leak"), num(5)}, {str("leek")}, 1.0f, "a number counts in the length"},
      {{sym("leak")}, {num(5), str("leek")}, 2.0f, "a number typed takes no part"},
      {{sym("bluescreen")}, {str("blue"), num(5), str("screen")}, 0.0f, "no join over a number"},
      {{sub({sym("leak")})}, {str("leak")}, 0.0f, "a nested list takes no part"},
      {{str("leak")}, {sym("leek")}, 2.0f, "strings and symbols alike"},
      {{}, {str("leak")}, 0.0f, "no stored keyword"},
      {{sym("leak")}, {}, 0.0f, "no word typed"},
      {{sym("Leak")}, {str("leak")}, 0.0f, "letter case counts"},
  };
  for (const keywordcase& c : cases) {
    harness h;
    h.st.kb.casedef.push_back(deffield("keywords", LISTTYPE, 2));
    auto stored = newlistval("keywords", makelist(c.stored));
    auto user = newlistval("keywords", makelist(c.user));
    EXPECT_EQ(fieldscore(h.st, *stored, *user), c.expected) << c.what;
    EXPECT_EQ(keywordscore(h.st, stored->list(), user->list()), c.expected) << c.what;
  }
}

// keywordscore as written, word by word with wordmatch.
float literalkeywordscore(float weight, const listitem* k, const listitem* u) {
  const int n = listlength(k);
  if (n == 0) return 0.0f;
  auto text = [](const listitem* i) {
    return i && (i->type() == STRINGTYPE || i->type() == SYMBOLTYPE);
  };
  auto matches = [&](const std::string& word) {
    for (const listitem* i = k; i; i = i->next.get())
      if (text(i) && wordmatch(word, i->text())) return true;
    return false;
  };
  int m = 0;
  for (const listitem* q = u; q && m < n; q = q->next.get()) {
    const listitem* q2 = q->next.get();
    const listitem* q3 = q2 ? q2->next.get() : nullptr;
    if (text(q) && matches(q->text())) ++m;
    if (text(q) && text(q2) && matches(q->text() + q2->text())) ++m;
    if (text(q) && text(q2) && text(q3) && matches(q->text() + q2->text() + q3->text())) ++m;
  }
  return static_cast<float>(static_cast<double>(weight) * m / n);
}

TEST(Score, KeywordsAgreeWithTheWordByWordCount) {
  std::mt19937 random(5);
  auto words = [&](int most) {
    static const char* const pieces[] = {"le", "ek", "ak", "pump", "s", "bl", "ue", "ball", "al"};
    std::vector<item> items;
    for (int n = static_cast<int>(random() % most); n > 0; --n) {
      const int pick = static_cast<int>(random() % 11);
      if (pick == 9)
        items.push_back(num(1));
      else if (pick == 10)
        items.push_back(sym(std::string(pieces[random() % 9]) + pieces[random() % 9]));
      else
        items.push_back(str(pieces[pick]));
    }
    return items;
  };
  harness h;
  h.st.kb.casedef.push_back(deffield("keywords", LISTTYPE, 1.25f));
  int nonzero = 0;
  for (int round = 0; round < 5000; ++round) {
    auto stored = newlistval("keywords", makelist(words(5)));
    auto user = newlistval("keywords", makelist(words(7)));
    const float expected = literalkeywordscore(1.25f, stored->list(), user->list());
    ASSERT_EQ(fieldscore(h.st, *stored, *user), expected) << "round " << round;
    nonzero += expected > 0;
  }
  EXPECT_GT(nonzero, 500);
}

// One selection scores every candidate against the same prepared keywords,
// which the stored lists repeat: each candidate still gets its own count.
TEST(Score, SelectionOverManyKeywordListsAgreesWithTheWordByWordCount) {
  std::mt19937 random(11);
  static const char* const pieces[] = {"le", "ek", "ak", "pump", "s", "bl", "ue", "ball", "al"};
  auto words = [&](int most) {
    std::vector<item> items;
    for (int n = static_cast<int>(random() % most); n > 0; --n)
      items.push_back(sym(std::string(pieces[random() % 9]) + pieces[random() % 9]));
    return items;
  };
  for (int round = 0; round < 20; ++round) {
    harness h;
    h.st.kb.casedef.push_back(deffield("keywords", LISTTYPE, 1));
    auto user = newcaseinst("user");
    user->problem = newlistval("keywords", makelist(words(7)));
    float best = STARTSCORE;
    std::size_t expected = 0;
    for (std::size_t i = 0; i < 300; ++i) {
      h.st.kb.casebase.push_back(newcaseinst("c" + std::to_string(i)));
      caseinst& c = *h.st.kb.casebase.back();
      c.problem = newlistval("keywords", makelist(words(5)));
      h.st.cs.candidates.push_back(&c);
      const float score =
          literalkeywordscore(1.0f, c.problem->list(), user->problem->list());
      if (score > best) {
        best = score;
        expected = i;
      }
    }
    EXPECT_EQ(selectbestcase(h.st, *user), h.st.cs.candidates[expected]) << "round " << round;
    for (const int i : {0, 150, 299}) {
      const caseinst& c = *h.st.cs.candidates[static_cast<std::size_t>(i)];
      EXPECT_EQ(casescore(h.st, c, *user),
                literalkeywordscore(1.0f, c.problem->list(), user->problem->list()));
    }
  }
}

TEST(Score, KeywordsAreMatchedOnlyInAFieldOfThatName) {
  harness h;
  // In a field named keywords this pair would score the full weight, as leak and leek share the
  // skeleton lk. Here the symbols are compared as they stand, and they share no abstraction.
  h.st.kb.casedef.push_back(deffield("words", LISTTYPE, 1));
  auto stored = newlistval("words", makelist({sym("leak")}));
  auto user = newlistval("words", makelist({sym("leek")}));
  EXPECT_EQ(fieldscore(h.st, *stored, *user), 0.0f);  // a plain list comparison
}

struct listcase {
  std::vector<item> a;
  std::vector<item> b;
  float expected;  // weight 1
};

TEST(Score, Listscore) {
  // Each item of a looks for a partner of its own type in b; the scores are added and divided by
  // b's length. Two a's against one give 2/1 = 2, and red against orange and red takes the partial
  // match first: 0.75/2 = 0.375. A nested list that scores 0 does not end the search, so sub x
  // passes sub y and gets 1/2. An empty list on either side gives 0.
  const listcase cases[] = {
      {{sym("a"), sym("a")}, {sym("a")}, 2.0f},
      {{sym("a"), sym("b")}, {sym("a"), sym("b")}, 1.0f},
      {{sym("b"), sym("a")}, {sym("a"), sym("b")}, 1.0f},
      {{sym("a"), sym("b"), sym("c")}, {sym("a"), sym("b")}, 1.0f},
      {{sym("a")}, {sym("a"), sym("b")}, 0.5f},
      {{sym("a"), sym("c")}, {sym("a"), sym("b")}, 0.5f},
      {{}, {sym("a")}, 0.0f},
      {{sym("a")}, {}, 0.0f},
      {{sym("red")}, {sym("orange"), sym("red")}, 0.375f},  // the first match decides
      {{sym("red")}, {sym("red"), sym("orange")}, 0.5f},
      {{num(1)}, {str("1"), sym("x"), num(1)}, static_cast<float>(1.0 / 3)},  // types passed over
      {{str("p q")}, {str("p q")}, 1.0f},
      {{sub({sym("a"), sym("b")})}, {sub({sym("a"), sym("c")})}, 0.5f},
      {{sub({sym("x")})}, {sub({sym("y")}), sub({sym("x")})}, 0.5f},
      {{sub({})}, {sub({})}, 0.0f},
      {{sym("item")}, {sym("box")}, 0.75f},  // the usercase's string field item is 'box'
      {{sym("box")}, {sym("item")}, 0.0f},
  };
  for (const listcase& c : cases) {
    harness h;
    h.st.kb.moddefs.push_back(abstraction("warm", {"red", "orange"}));
    // Lets the symbol item stand for the text box: such a match counts three quarters, and only
    // with the field's name in the first list.
    put(testing::usercase(h.st).problem, newstringval("item", "box"));
    auto a = makelist(c.a);
    auto b = makelist(c.b);
    EXPECT_EQ(listscore(h.st, 1.0f, a.get(), b.get()), c.expected) << "case " << &c - cases;
    // A list field scores the same way (its weight is 1 here).
    h.st.kb.casedef.push_back(deffield("parts", LISTTYPE, 1));
    EXPECT_EQ(
        fieldscore(h.st, *newlistval("parts", makelist(c.a)), *newlistval("parts", makelist(c.b))),
        c.expected)
        << "case " << &c - cases;
  }
}

// A random list over a few values of every kind, with nested lists.
std::vector<item> randomlist(std::mt19937& random, int depth) {
  // Chosen so that the matching rules meet: red and orange share an abstraction, warm names one,
  // and item and x name string fields of the usercase.
  static const char* const symbols[] = {"red", "orange", "blue", "warm", "item", "box", "x"};
  std::vector<item> items;
  for (int n = static_cast<int>(random() % 4); n > 0; --n) {
    switch (random() % 5) {
      case 0:
      case 1:
        items.push_back(sym(symbols[random() % 7]));
        break;
      case 2:
        items.push_back(str(random() % 2 ? "box" : "red"));
        break;
      case 3:
        items.push_back(num(static_cast<float>(random() % 3)));
        break;
      default:
        // depth falls by one for each nested list and ends the nesting at 0, where a plain symbol
        // is put in instead.
        items.push_back(depth > 0 ? sub(randomlist(random, depth - 1)) : sym("x"));
    }
  }
  return items;
}

TEST(Score, ListFieldsScoreAsListscoreDoes) {
  // Selection prepares the usercase's list once; it must agree with the
  // comparison as written for every stored list.
  std::mt19937 random(3);
  harness h;
  h.st.kb.casedef.push_back(deffield("parts", LISTTYPE, 1.5f));
  h.st.kb.moddefs.push_back(abstraction("warm", {"red", "orange"}));
  h.st.kb.moddefs.push_back(abstraction("all", {"warm", "blue", "x"}));
  caseinst& u = testing::usercase(h.st);
  put(u.problem, newstringval("item", "box"));
  put(u.problem, newstringval("x", "red"));
  put(u.problem, newlistval("parts", nullptr));
  fieldval& parts = *u.problem->next->next;
  for (int round = 0; round < 3000; ++round) {
    parts.setlist(makelist(randomlist(random, 2)));
    auto stored = newlistval("parts", makelist(randomlist(random, 2)));
    ASSERT_EQ(fieldscore(h.st, *stored, parts),
              listscore(h.st, 1.5f, stored->list(), parts.list()))
        << "round " << round;
  }
}

TEST(Score, ListscoreIsScaledByTheWeight) {
  harness h;
  auto a = makelist({sym("a")});
  auto b = makelist({sym("a"), sym("b")});
  // One of b's two items is matched, so half of the weight 3 is given.
  EXPECT_EQ(listscore(h.st, 3.0f, a.get(), b.get()), 1.5f);
  h.st.kb.casedef.push_back(deffield("parts", LISTTYPE, 3));
  EXPECT_EQ(fieldscore(h.st, *newlistval("parts", makelist({sym("a")})),
                       *newlistval("parts", makelist({sym("a"), sym("b")}))),
            1.5f);
}

TEST(Score, Prefixscore) {
  // Compares pair by pair from the front, stops at the first pair that scores 0 and divides by the
  // first list's length, where listscore takes the second's. a b c against a x c gives 1/3, as the
  // equal c is never reached. A partial match goes on: red x against orange x gives (0.75 + 1)/2 =
  // 0.875, and a nested 0.5 followed by c gives 0.75. Two empty nested lists score 0 and so stop
  // the walk.
  const listcase cases[] = {
      {{sym("a"), sym("b"), sym("c")}, {sym("a"), sym("x"), sym("c")}, static_cast<float>(1.0 / 3)},
      {{sym("a"), sym("b"), sym("c")}, {}, 0.0f},
      {{}, {sym("a")}, 0.0f},
      {{sym("a"), sym("b")}, {sym("a"), sym("b"), sym("c")}, 1.0f},
      {{sym("a"), sym("b"), sym("c")}, {sym("a"), sym("b")}, static_cast<float>(2.0 / 3)},
      {{sym("red"), sym("x")}, {sym("orange"), sym("x")}, 0.875f},
      {{sym("a"), num(1)}, {sym("a"), str("1")}, 0.5f},  // types differ: stop
      {{sub({sym("a"), sym("b")}), sym("c")}, {sub({sym("a"), sym("x")}), sym("c")}, 0.75f},
      {{sub({sym("x")}), sym("c")}, {sub({sym("y")}), sym("c")}, 0.0f},
      {{sub({}), sym("c")}, {sub({}), sym("c")}, 0.0f},
      {{sym("item"), sym("c")}, {sym("box"), sym("c")}, 0.875f},
  };
  for (const listcase& c : cases) {
    harness h;
    h.st.kb.moddefs.push_back(abstraction("warm", {"red", "orange"}));
    put(testing::usercase(h.st).problem, newstringval("item", "box"));
    auto a = makelist(c.a);
    auto b = makelist(c.b);
    EXPECT_EQ(prefixscore(h.st, 1.0f, a.get(), b.get()), c.expected) << "case " << &c - cases;
  }
}

TEST(Score, DeeplyNestedListsCompareWithoutRecursion) {
  harness h;
  auto deep = [] {
    std::unique_ptr<listitem> list = newsymbolitem("x");
    // Each turn wraps the list so far in a new item, 200,000 levels with one item each. The
    // innermost x matches and 1/1 is passed up through the levels. Both lists are freed when the
    // test ends, so releasing them has to manage that depth as well.
    for (int i = 0; i < 200000; ++i) list = newlistitem(std::move(list));
    return list;
  };
  auto a = deep();
  auto b = deep();
  EXPECT_EQ(prefixscore(h.st, 1.0f, a.get(), b.get()), 1.0f);
  EXPECT_EQ(listscore(h.st, 1.0f, a.get(), b.get()), 1.0f);
}

TEST(Score, UnknownItemTypeEndsTheProgram) {
  for (bool ordered : {false, true}) {
    harness h;
    auto a = makelist({num(1)});
    auto b = makelist({num(1)});
    a->settype(9);
    b->settype(9);
    EXPECT_EQ(h.ends([&] {
      if (ordered)
        prefixscore(h.st, 1.0f, a.get(), b.get());
      else
        listscore(h.st, 1.0f, a.get(), b.get());
    }),
              1);
    EXPECT_EQ(h.err.str(), "Huh? - Unknown type comparing lists.\n");
  }
}

TEST(Score, Usertextmatch) {
  harness h;
  // A state without a usercase is allowed and simply matches nothing.
  EXPECT_EQ(usertextmatch(h.st, "item", "box"), 0);  // no usercase
  caseinst& u = testing::usercase(h.st);
  put(u.problem, newstringval("item", "box"));
  put(u.problem, newsymbolval("kind", "box"));
  EXPECT_EQ(usertextmatch(h.st, "item", "box"), 1);
  EXPECT_EQ(usertextmatch(h.st, "item", "Box"), 0);
  EXPECT_EQ(usertextmatch(h.st, "kind", "box"), 0);  // a symbol, not a string
  // The two arguments are not alike: the first names a field and the second is the text it must
  // hold.
  EXPECT_EQ(usertextmatch(h.st, "box", "item"), 0);
}

}  // namespace
}  // namespace veltran
