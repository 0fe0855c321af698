// The scoring table against the walk of each case's values: on generated
// casebases of every value type, the same candidates in the same order, the
// same ranking, every score and every field's share the same to the bit,
// and the same case selected; a case added later is scored through the
// table as well.
#include "kb/table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "adapt/repair.h"
#include "check/index.h"
#include "engine/kbtext.h"
#include "kb/chains.h"
#include "retrieve/retrieve.h"
#include "retrieve/score.h"
#include "support/random.h"

namespace veltran {
namespace {

using testing::generator;

const std::vector<std::string> KINDS = {"pump", "valve", "motor", "fan", "belt"};
const std::vector<std::string> COLOURS = {"red", "orange", "yellow", "green", "blue"};
const std::vector<std::string> OWNERS = {"Smith", "Jones", "Brown", "Green"};
const std::vector<std::string> PARTS = {"bolt", "nut", "seal", "red", "orange", "green"};
// Keywords, with words that typed apart join into others (blue screen,
// power up) and words that match only by their skeletons (leak, leek).
const std::vector<std::string> WORDS = {"leak",  "leek",  "noise", "rattle", "bluescreen",
                                        "blue",  "screen", "powerup", "power", "up",
                                        "clot",  "colt",  "drip",  "heat",   "stuck"};

std::string listtext(generator& g, int depth) {
  std::string t = "[";
  const std::size_t n = g.below(4);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) t += " ";
    switch (g.below(depth > 0 ? 5 : 4)) {
      case 0:
      case 1:
        t += g.pick(PARTS);
        break;
      case 2:
        t += "'" + g.pick(OWNERS) + "'";
        break;
      case 3:
        t += std::to_string(g.below(4));
        break;
      default:
        t += listtext(g, depth - 1);
    }
  }
  return t + "]";
}

// A case file of `cases` cases over fields of every type, with two indexes,
// abstractions (one nested, two overlapping), two overlapping ranges, local
// fields in some cases and fields missing from others.
std::string casefile(generator& g, int cases, bool finesizes = false) {
  std::string t = R"(case definition is
  field kind type is (pump, valve, motor, fan, belt) weight is 2;
  field colour type is (red, orange, yellow, green, blue) weight is 1.5;
  field size type is number weight is 0.5;
  field owner type is string weight is 0.7;
  field parts type is list weight is 1.3;
  field keywords type is list weight is 3;
  field advice type is string;
end;
index definition is
  index on kind;
  index on colour;
end;
modification definition is
  abstraction warm is (red, orange, yellow);
  abstraction cool is (green, blue);
  abstraction bright is (yellow, green);
  abstraction any is (warm, cool, red);
  abstraction rotating is (pump, motor, fan);
  field size similar range 0 to 50;
  field size similar range 20 to 100;
end;
)";
  for (int i = 0; i < cases; ++i) {
    t += "case instance c" + std::to_string(i) + " is\n";
    t += "  kind = " + g.pick(KINDS) + ";\n";
    t += "  colour = " + g.pick(COLOURS) + ";\n";
    if (finesizes) t += "  size = " + std::to_string(g.below(1200000) / 10000.0) + ";\n";
    else if (g.below(5)) t += "  size = " + std::to_string(g.below(120)) + "." + std::to_string(g.below(10)) + ";\n";
    if (g.below(3)) t += "  owner = '" + g.pick(OWNERS) + "';\n";
    if (g.below(5)) t += "  parts = " + listtext(g, 2) + ";\n";
    if (g.below(6)) {
      t += "  keywords = [";
      const std::size_t n = g.below(4);
      for (std::size_t k = 0; k < n; ++k) t += (k ? " " : "") + g.pick(WORDS);
      t += "];\n";
    }
    const bool local = g.below(10) == 0;
    if (local) t += "  depth = " + std::to_string(g.below(9)) + ";\n";
    if (local) t += "local field definition is\n  field depth type is number;\n";
    t += "solution is\n  advice = 'fix " + std::to_string(g.below(3)) + "';\nend;\n";
  }
  return t;
}

listitem* items(generator& g, int depth) {
  poolptr<listitem> head;
  poolptr<listitem>* link = &head;
  const std::size_t n = g.below(4);
  for (std::size_t i = 0; i < n; ++i) {
    std::unique_ptr<listitem> item;
    switch (g.below(depth > 0 ? 5 : 4)) {
      case 0:
      case 1:
        item = newsymbolitem(g.pick(PARTS));
        break;
      case 2:
        item = newstringitem(g.pick(OWNERS));
        break;
      case 3:
        item = newnumberitem(static_cast<float>(g.below(4)));
        break;
      default:
        item = newlistitem(std::unique_ptr<listitem>(items(g, depth - 1)));
    }
    *link = std::move(item);
    link = &(*link)->next;
  }
  return head.release();
}

// A usercase: mostly values of the fields' own types, in the case
// definition's order or not, sometimes a value of another type, a name
// given twice, an abstraction's name, or a field that no definition has.
std::unique_ptr<caseinst> usercase(generator& g) {
  std::vector<std::unique_ptr<fieldval>> values;
  values.push_back(newsymbolval("kind", g.pick(KINDS)));
  if (g.below(4)) values.push_back(newsymbolval("colour", g.below(4) ? g.pick(COLOURS) : "warm"));
  if (g.below(4)) {
    if (g.below(8))
      values.push_back(newnumberval("size", static_cast<float>(g.below(1200)) / 10.0f));
    else
      values.push_back(newstringval("size", "big"));
  }
  if (g.below(3)) {
    if (g.below(6))
      values.push_back(newstringval("owner", g.pick(OWNERS)));
    else
      values.push_back(newsymbolval("owner", g.pick(OWNERS)));
  }
  if (g.below(4)) values.push_back(newlistval("parts", std::unique_ptr<listitem>(items(g, 2))));
  if (g.below(4)) {
    poolptr<listitem> head;
    poolptr<listitem>* link = &head;
    for (std::size_t k = 1 + g.below(5); k > 0; --k) {
      *link = g.below(6) ? newstringitem(g.pick(WORDS)) : newsymbolitem(g.pick(WORDS));
      link = &(*link)->next;
    }
    values.push_back(newlistval("keywords", std::unique_ptr<listitem>(head.release())));
  }
  if (g.below(6) == 0) values.push_back(newnumberval("size", 30.0f));  // a name given twice
  if (g.below(8) == 0) values.push_back(newstringval("advice", "fix 1"));
  if (g.below(12) == 0) values.push_back(newstringval("depth", "deep"));  // anonymous
  if (g.below(3) == 0) {
    for (std::size_t i = values.size(); i > 1; --i) std::swap(values[i - 1], values[g.below(i)]);
  }
  std::unique_ptr<caseinst> user = newcaseinst("usercase");
  poolptr<fieldval>* link = &user->problem;
  for (auto& v : values) {
    *link = std::move(v);
    link = &(*link)->next;
  }
  return user;
}

std::vector<indexconstraint> constraints(generator& g) {
  std::vector<indexconstraint> c;
  switch (g.below(5)) {
    case 0:
      c.push_back({"kind", g.pick(KINDS)});
      break;
    case 1:
      c.push_back({"kind", "rotating"});
      break;
    case 2:
      c.push_back({"colour", g.below(2) ? "any" : "warm"});
      break;
    case 3:
      c.push_back({"colour", "bright"});
      c.push_back({"kind", "rotating"});
      break;
    default:
      c.push_back({"kind", g.pick(KINDS)});
      c.push_back({"colour", "cool"});
  }
  return c;
}

// The candidates as merging the index's lists of cases gives them.
std::vector<caseinst*> merged(state& st, const std::vector<indexconstraint>& constraints) {
  caselist first = constraintcases(st, constraints.front());
  std::vector<caseinst*> out(first.cases.begin(), first.cases.end());
  for (std::size_t i = 1; i < constraints.size(); ++i) {
    caselist set = constraintcases(st, constraints[i]);
    const std::unordered_set<const caseinst*> in(set.cases.begin(), set.cases.end());
    std::erase_if(out, [&](const caseinst* c) { return in.count(c) == 0; });
  }
  return out;
}

bool samebits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What the work returns with the scoring table set aside: scores by the
// walk of the values.
template <typename Work>
auto withouttable(state& st, Work work) {
  const std::shared_ptr<scoringtable> table = st.kb.table;
  st.kb.table.reset();
  auto result = work();
  st.kb.table = table;
  return result;
}

// Ranks and selects with the table and by the walk of the values, and
// expects the same to the bit.
void expectsame(state& st, const caseinst& user, const std::string& what) {
  ASSERT_NE(st.kb.table, nullptr);
  ASSERT_EQ(st.cs.candidaterows.size(), st.cs.candidates.size()) << what;
  const std::size_t all = st.cs.candidates.size();
  const std::vector<rankedcase> bytable = rankcandidates(st, user, all, false);
  const std::vector<rankedcase> shortlist = rankcandidates(st, user, 3, false);
  const caseinst* besttable = selectbestcase(st, user);
  const auto [bywalk, bestwalk] = withouttable(st, [&] {
    std::vector<rankedcase> ranked = rankcandidates(st, user, all, false);
    const caseinst* best = selectbestcase(st, user);
    return std::make_pair(std::move(ranked), best);
  });

  EXPECT_EQ(besttable, bestwalk) << what;
  ASSERT_EQ(bytable.size(), bywalk.size()) << what;
  for (std::size_t i = 0; i < bytable.size(); ++i) {
    const rankedcase& a = bytable[i];
    const rankedcase& b = bywalk[i];
    ASSERT_EQ(a.stored, b.stored) << what << " place " << i;
    EXPECT_TRUE(samebits(a.score, b.score)) << what << " " << a.stored->name;
    EXPECT_TRUE(samebits(a.score, casescore(st, *a.stored, user))) << what;
    ASSERT_EQ(a.fields.size(), b.fields.size()) << what;
    for (std::size_t f = 0; f < a.fields.size(); ++f) {
      EXPECT_EQ(a.fields[f].name, b.fields[f].name);
      EXPECT_TRUE(samebits(a.fields[f].score, b.fields[f].score)) << what;
    }
  }
  ASSERT_EQ(shortlist.size(), std::min<std::size_t>(3, all));
  for (std::size_t i = 0; i < shortlist.size(); ++i) EXPECT_EQ(shortlist[i].stored, bytable[i].stored);
}

void runqueries(state& st, generator& g, int queries) {
  for (int q = 0; q < queries; ++q) {
    const std::vector<indexconstraint> c = constraints(g);
    std::unique_ptr<caseinst> user = usercase(g);
    findcandidates(st, c);
    const std::string what = "query " + std::to_string(q) + " on " + c.front().value;
    ASSERT_EQ(st.cs.candidates, merged(st, c)) << what;
    if (st.cs.candidates.empty()) continue;
    st.cs.usercase = std::move(user);
    expectsame(st, *st.cs.usercase, what);
    st.cs.usercase.reset();
  }
}

TEST(Table, ScoresAsTheWalkOfTheValuesOnGeneratedCasebases) {
  for (std::uint64_t seed : {88172645463325252ull, 1234567ull, 99ull}) {
    generator g{seed};
    const std::string text = casefile(g, 600);
    if (std::getenv("TABLE_DUMP")) std::fwrite(text.data(), 1, text.size(), stderr);
    testing::loadedkb kb(text);
    runqueries(kb.st, g, 40);
  }
}

// Stored values of another type than their field's (which only a program
// that builds cases itself can make) are scored from the cases' values.
TEST(Table, ValuesOfAnotherTypeAreScoredFromTheCase) {
  generator g{4242};
  testing::loadedkb kb(casefile(g, 400));
  state& st = kb.st;
  std::size_t changed = 0;
  for (auto& c : st.kb.casebase) {
    if (g.below(5)) continue;
    for (fieldval* v = c->problem.get(); v; v = v->next.get()) {
      if (v->name == "size" && v->type() == NUMBERTYPE) {
        v->setstring("big");
        ++changed;
      } else if (v->name == "owner" && g.below(2)) {
        v->setsymbol(v->text());
        ++changed;
      } else if (v->name == "parts" && g.below(2)) {
        v->setnumber(3);
        ++changed;
      }
    }
  }
  ASSERT_GT(changed, 50u);
  buildindex(st);
  runqueries(st, g, 40);
}

// Enough candidates that their rows are scored side by side; sizes of few
// distinct numbers (coded in the table) and of many.
TEST(Table, ScoresSideBySideAsOnOneThread) {
  for (const bool fine : {false, true}) {
    generator g{777};
    testing::loadedkb kb(casefile(g, fine ? 90000 : 30000, fine));
    runqueries(kb.st, g, 5);
  }
}

// A case added after start-up takes the next row of the table, stands first
// in its index entries, and is scored from the table: a change made to its
// values behind the table's back shows in the table's score only after the
// table is made again.
TEST(Table, AnAddedCaseIsScoredThroughTheTable) {
  generator g{31337};
  testing::loadedkb kb(casefile(g, 300));
  state& st = kb.st;
  const std::size_t before = st.kb.table->rows();
  std::unique_ptr<caseinst> added = newcaseinst("added");
  poolptr<fieldval>* link = &added->problem;
  std::vector<std::unique_ptr<fieldval>> values;
  values.push_back(newsymbolval("kind", "pump"));
  values.push_back(newsymbolval("colour", "red"));
  values.push_back(newnumberval("size", 40.0f));
  values.push_back(newstringval("owner", "Smith"));
  values.push_back(newlistval("keywords", newstringitem("leak")));
  values.push_back(newlistval("parts", newsymbolitem("nut")));
  for (auto& v : values) {
    *link = std::move(v);
    link = &(*link)->next;
  }
  caseinst* k = added.get();
  st.kb.casebase.push_front(std::move(added));
  indexcase(st);
  ASSERT_EQ(st.kb.table->rows(), before + 1);
  EXPECT_EQ(st.kb.table->caseat(static_cast<std::uint32_t>(before)), k);

  findcandidates(st, {{"kind", "pump"}});
  ASSERT_FALSE(st.cs.candidates.empty());
  EXPECT_EQ(st.cs.candidates.front(), k);
  EXPECT_EQ(st.cs.candidaterows.front(), before);
  std::unique_ptr<caseinst> user = newcaseinst("usercase");
  user->problem = newsymbolval("kind", "pump");
  user->problem->next = newnumberval("size", 40.0f);
  user->problem->next->next =
      newlistval("keywords", newstringitem("leek"));
  st.cs.usercase = std::move(user);
  expectsame(st, *st.cs.usercase, "added");

  ASSERT_EQ(selectbestcase(st, *st.cs.usercase), k);
  // Its keywords emptied behind the table's back: the table still has them.
  fieldval* keywords = findfieldval("keywords", k->problem.get());
  ASSERT_NE(keywords, nullptr);
  keywords->settype(LISTTYPE);
  EXPECT_EQ(selectbestcase(st, *st.cs.usercase), k);
  const caseinst* bywalk = withouttable(st, [&] { return selectbestcase(st, *st.cs.usercase); });
  EXPECT_NE(bywalk, k);
  buildindex(st);
  findcandidates(st, {{"kind", "pump"}});
  EXPECT_EQ(selectbestcase(st, *st.cs.usercase), bywalk);
}

// Cases added with texts, numbers and lists the table has not seen, more
// than its narrow cells can number: its cells widen, and the cases score
// as their values say.
TEST(Table, AddedCasesWithNewValuesWidenTheCells) {
  generator g{2718};
  testing::loadedkb kb(casefile(g, 200));
  state& st = kb.st;
  for (int i = 0; i < 300; ++i) {
    std::unique_ptr<caseinst> added = newcaseinst("added" + std::to_string(i));
    std::vector<std::unique_ptr<fieldval>> values;
    values.push_back(newsymbolval("kind", g.pick(KINDS)));
    values.push_back(newsymbolval("colour", g.pick(COLOURS)));
    values.push_back(newnumberval("size", 1000.0f + static_cast<float>(i)));
    values.push_back(newstringval("owner", "owner " + std::to_string(i)));
    values.push_back(newlistval("keywords", newstringitem("word" + std::to_string(i % 40))));
    values.push_back(newlistval("parts", std::unique_ptr<listitem>(items(g, 2))));
    poolptr<fieldval>* link = &added->problem;
    for (auto& v : values) {
      *link = std::move(v);
      link = &(*link)->next;
    }
    st.kb.casebase.push_front(std::move(added));
    indexcase(st);
  }
  ASSERT_EQ(st.kb.table->rows(), st.kb.casebase.size());
  runqueries(st, g, 30);
  for (int i = 0; i < 10; ++i) {
    std::unique_ptr<caseinst> user = newcaseinst("usercase");
    user->problem = newsymbolval("kind", g.pick(KINDS));
    user->problem->next = newstringval("owner", "owner " + std::to_string(g.below(300)));
    user->problem->next->next = newnumberval("size", 1000.0f + static_cast<float>(g.below(300)));
    findcandidates(st, {{"kind", user->problem->text()}});
    st.cs.usercase = std::move(user);
    expectsame(st, *st.cs.usercase, "owner");
  }
}

}  // namespace
}  // namespace veltran

namespace veltran {
namespace {

// A reselect drops the case it had selected from the candidates, and their
// rows with it: the next case is scored through the table, as the walk of
// the values scores it. The cases' keywords emptied behind the table's back
// show that the table scored it.
TEST(Table, AReselectScoresTheRestThroughTheTable) {
  generator g{4711};
  testing::loadedkb kb(casefile(g, 400));
  state& st = kb.st;
  std::unique_ptr<caseinst> user = newcaseinst("usercase");
  user->problem = newsymbolval("kind", "pump");
  user->problem->next = newsymbolval("colour", "red");
  user->problem->next->next = newnumberval("size", 40.0f);
  user->problem->next->next->next = newlistval("keywords", newstringitem("leak"));
  findcandidates(st, {{"kind", "pump"}});
  ASSERT_GT(st.cs.candidates.size(), 3u);
  st.cs.usercase = std::move(user);
  st.cs.retrievedcase = selectbestcase(st, *st.cs.usercase);
  ASSERT_NE(st.cs.retrievedcase, nullptr);
  for (int round = 0; round < 3; ++round) {
    const caseinst* dropped = st.cs.retrievedcase;
    const std::vector<rankedcase> ranked =
        rankcandidates(st, *st.cs.usercase, st.cs.candidates.size(), false);
    ASSERT_EQ(ranked.front().stored, dropped);
    reselectcase(st);
    ASSERT_EQ(st.cs.candidaterows.size(), st.cs.candidates.size()) << "round " << round;
    for (std::size_t i = 0; i < st.cs.candidates.size(); ++i)
      ASSERT_EQ(st.kb.table->caseat(st.cs.candidaterows[i]), st.cs.candidates[i]);
    // The next of the old ranking, and what the walk selects.
    EXPECT_EQ(st.cs.retrievedcase, ranked[1].stored) << "round " << round;
    expectsame(st, *st.cs.usercase, "after reselect " + std::to_string(round));
  }
  // The selected case's values other than its kind renamed behind the
  // table's back: the table still selects it, the walk no longer does.
  caseinst* bytable = selectbestcase(st, *st.cs.usercase);
  ASSERT_NE(bytable, nullptr);
  for (fieldval* v = bytable->problem.get(); v; v = v->next.get())
    if (v->name != "kind") v->name = interned("gone");
  EXPECT_EQ(selectbestcase(st, *st.cs.usercase), bytable);
  const caseinst* bywalk = withouttable(st, [&] { return selectbestcase(st, *st.cs.usercase); });
  EXPECT_NE(bywalk, bytable);
}

}  // namespace
}  // namespace veltran
