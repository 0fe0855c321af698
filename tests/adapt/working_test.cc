#include "adapt/working.h"

#include "builders.h"

namespace adapttest {
namespace {

class workingtest : public adaptfixture {
 protected:
  std::unique_ptr<caseinst> stored = newcaseinst("stored");
  std::unique_ptr<caseinst> user = newcaseinst("usercase");

  void SetUp() override {
    adaptfixture::SetUp();
    define("colour", SYMBOLTYPE, {"red", "blue"});
    define("size", NUMBERTYPE);
    fielddef depth;
    depth.name = "depth";
    depth.type = NUMBERTYPE;
    stored->localdefs.push_back(std::move(depth));
    stored->localrules.push_back(rule("r", isym("colour", "red"), actions(arepair())));
  }
  std::unique_ptr<caseinst> make() { return makeworkingcase(st, *stored, user->problem.get()); }
};

TEST_F(workingtest, UserProblemAndStoredSolution) {
  add(stored->problem, newsymbolval("colour", "red"));
  add(stored->problem, newnumberval("size", 3));
  add(stored->problem, newnumberval("depth", 4));
  add(stored->solution, newstringval("advice", "x"));
  add(user->problem, newsymbolval("colour", "blue"));
  add(user->problem, newnumberval("weight", 2));
  auto w = make();
  EXPECT_EQ(w->name, "stored");
  EXPECT_EQ(render(w->problem.get()), "colour=blue weight=2");
  EXPECT_EQ(render(w->solution.get()), "advice='x'");
  EXPECT_TRUE(w->localdefs.empty());
  EXPECT_TRUE(w->localrules.empty());
}

TEST_F(workingtest, AnonymousStoredProblemValuesLeadTheSolutionInReverse) {
  add(stored->problem, newsymbolval("mood", "happy"));
  add(stored->problem, newsymbolval("colour", "red"));
  add(stored->problem, newsymbolval("tone", "low"));
  add(stored->solution, newstringval("advice", "x"));
  auto w = make();
  EXPECT_EQ(render(w->problem.get()), "");
  EXPECT_EQ(render(w->solution.get()), "tone=low mood=happy advice='x'");
}

TEST_F(workingtest, UserSideAnonymousValueDisplacesTheStoredOne) {
  add(stored->problem, newsymbolval("mood", "happy"));
  add(stored->solution, newstringval("advice", "stored"));
  add(stored->solution, newsymbolval("mood", "calm"));
  add(user->problem, newstringval("advice", "mine"));
  add(user->problem, newsymbolval("mood", "sad"));
  auto w = make();
  EXPECT_EQ(render(w->problem.get()), "advice='mine' mood=sad");
  EXPECT_EQ(render(w->solution.get()), "");
}

TEST_F(workingtest, StoredSolutionValueWinsOverTheStoredProblemValue) {
  add(stored->problem, newsymbolval("mood", "happy"));
  add(stored->solution, newsymbolval("mood", "calm"));
  auto w = make();
  EXPECT_EQ(render(w->solution.get()), "mood=calm");
}

TEST_F(workingtest, NothingToCopy) {
  add(stored->problem, newsymbolval("colour", "red"));
  auto w = make();
  EXPECT_EQ(w->problem, nullptr);
  EXPECT_EQ(w->solution, nullptr);
}

TEST_F(workingtest, TheWorkingCaseSharesNothing) {
  add(user->problem, newlistval("parts", items(sym("a"), sub(items(str("b"))))));
  add(stored->problem, newlistval("bag", items(sub(items(num(1))))));
  add(stored->solution, newlistval("items", items(sub(items(sym("c"))))));
  auto w = make();
  ASSERT_EQ(render(w->problem.get()), "parts=[a ['b']]");
  ASSERT_EQ(render(w->solution.get()), "bag=[[1]] items=[[c]]");
  w->problem->list->next->list->text = "changed";
  w->solution->list->list->number = 9;
  w->solution->next->list->list->text = "changed";
  w->problem.reset();
  EXPECT_EQ(render(user->problem.get()), "parts=[a ['b']]");
  EXPECT_EQ(render(stored->problem.get()), "bag=[[1]]");
  EXPECT_EQ(render(stored->solution.get()), "items=[[c]]");
}

}  // namespace
}  // namespace adapttest
