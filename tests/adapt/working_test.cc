#include "adapt/working.h"

#include "support/builders.h"

namespace veltran::testing {
namespace {

// The stored case carries a local definition and a local rule, so that the tests can show that
// neither is copied and that a locally defined field does not count as anonymous.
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

// Stored colour and size are defined globally and depth locally, so all three stay behind. The
// user's weight is kept although no definition names it.
TEST_F(workingtest, UserProblemAndStoredSolution) {
  put(stored->problem, newsymbolval("colour", "red"));
  put(stored->problem, newnumberval("size", 3));
  put(stored->problem, newnumberval("depth", 4));
  put(stored->solution, newstringval("advice", "x"));
  put(user->problem, newsymbolval("colour", "blue"));
  put(user->problem, newnumberval("weight", 2));
  auto w = make();
  EXPECT_EQ(w->name, "stored");
  EXPECT_EQ(render(w->problem.get()), "colour=blue weight=2");
  EXPECT_EQ(render(w->solution.get()), "advice='x'");
  EXPECT_TRUE(w->localdefs.empty());
  EXPECT_TRUE(w->localrules.empty());
}

// mood and tone are defined nowhere and are put in front of the solution one after the other, so
// tone, the later one, leads. colour is defined and is dropped.
TEST_F(workingtest, AnonymousStoredProblemValuesLeadTheSolutionInReverse) {
  put(stored->problem, newsymbolval("mood", "happy"));
  put(stored->problem, newsymbolval("colour", "red"));
  put(stored->problem, newsymbolval("tone", "low"));
  put(stored->solution, newstringval("advice", "x"));
  auto w = make();
  EXPECT_EQ(render(w->problem.get()), "");
  EXPECT_EQ(render(w->solution.get()), "tone=low mood=happy advice='x'");
}

// The user's mood keeps out both stored values of that name, from the problem and from the
// solution, and advice is displaced likewise.
TEST_F(workingtest, UserSideAnonymousValueDisplacesTheStoredOne) {
  put(stored->problem, newsymbolval("mood", "happy"));
  put(stored->solution, newstringval("advice", "stored"));
  put(stored->solution, newsymbolval("mood", "calm"));
  put(user->problem, newstringval("advice", "mine"));
  put(user->problem, newsymbolval("mood", "sad"));
  auto w = make();
  EXPECT_EQ(render(w->problem.get()), "advice='mine' mood=sad");
  EXPECT_EQ(render(w->solution.get()), "");
}

TEST_F(workingtest, StoredSolutionValueWinsOverTheStoredProblemValue) {
  put(stored->problem, newsymbolval("mood", "happy"));
  put(stored->solution, newsymbolval("mood", "calm"));
  auto w = make();
  EXPECT_EQ(render(w->solution.get()), "mood=calm");
}

// With no user problem and only a defined stored field, both lists are null.
TEST_F(workingtest, NothingToCopy) {
  put(stored->problem, newsymbolval("colour", "red"));
  auto w = make();
  EXPECT_EQ(w->problem, nullptr);
  EXPECT_EQ(w->solution, nullptr);
}

TEST_F(workingtest, TheWorkingCaseSharesNothing) {
  put(user->problem, newlistval("parts", items(sym("a"), sub(items(str("b"))))));
  put(stored->problem, newlistval("bag", items(sub(items(num(1))))));
  put(stored->solution, newlistval("items", items(sub(items(sym("c"))))));
  auto w = make();
  ASSERT_EQ(render(w->problem.get()), "parts=[a ['b']]");
  ASSERT_EQ(render(w->solution.get()), "bag=[[1]] items=[[c]]");
  w->problem->list()->next->list()->settext(w->problem->list()->next->list()->type(), "changed");
  w->solution->list()->list()->setnumber(9);
  w->solution->next->list()->list()->settext(w->solution->next->list()->list()->type(), "changed");
  w->problem.reset();
  EXPECT_EQ(render(user->problem.get()), "parts=[a ['b']]");
  EXPECT_EQ(render(stored->problem.get()), "bag=[[1]]");
  EXPECT_EQ(render(stored->solution.get()), "items=[[c]]");
}

}  // namespace
}  // namespace veltran::testing
