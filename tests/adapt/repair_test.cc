#include "adapt/repair.h"

#include "adapt/adapt.h"
#include "support/builders.h"

namespace veltran::testing {
namespace {

class repairtest : public adaptfixture {
 protected:
  std::vector<repairrule> rules;

  void SetUp() override {
    adaptfixture::SetUp();
    define("kind", SYMBOLTYPE, {"alpha", "beta"});
  }
  std::unique_ptr<combnode> always() { return cmp(enumber(0), RELOP_EQ, enumber(0)); }
  replist increment(const std::string& f) {
    return aevaluate(f, eop(EXPR_ADD, efield(f), enumber(1)));
  }
  float number(const std::string& f) {
    for (const fieldval* v = work->solution.get(); v; v = v->next.get())
      if (v->name == f) return v->number();
    return -1;
  }
  caseinst& stored(const std::string& name, const std::string& advice) {
    auto c = newcaseinst(name);
    put(c->problem, newsymbolval("kind", "alpha"));
    put(c->solution, newstringval("advice", advice));
    st.kb.casebase.push_back(std::move(c));
    return *st.kb.casebase.back();
  }
};

// r1 comes first but needs b, which r2 sets, so r2 fires in the first sweep and r1 in the next.
// New values go to the front of the solution, hence c, b, a.
TEST_F(repairtest, AnEarlierRuleEnabledLaterFiresInTheNextSweep) {
  put(work->solution, newsymbolval("a", "yes"));
  rules.push_back(rule("r1", isym("b", "yes"),
                       actions(apr(items(str("r1"))), achange("c", SYMBOLTYPE, "yes"))));
  rules.push_back(rule("r2", isym("a", "yes"),
                       actions(apr(items(str("r2"))), achange("b", SYMBOLTYPE, "yes"))));
  applyrules(st, rules);
  EXPECT_EQ(out.str(), "\nr2\nr1");
  EXPECT_EQ(solution(), "c=yes b=yes a=yes");
}

// The condition still holds after the rule has fired, so only the memory of having fired stops it.
// That memory lasts for one applyrules call.
TEST_F(repairtest, ASatisfiedRuleWithoutRepairFiresOncePerApplication) {
  put(work->solution, newnumberval("n", 0));
  rules.push_back(rule("count", always(), actions(increment("n"))));
  applyrules(st, rules);
  EXPECT_EQ(number("n"), 1);
  applyrules(st, rules);
  EXPECT_EQ(number("n"), 2);
}

// Each pass stops at the repair action, so m stays 0 in both rules. The first pass and 1000
// repeats bring n to 1001, then the run ends silently with repairflag still 1.
TEST_F(repairtest, RepairAppliesTheBlockAtMost1001Times) {
  put(work->solution, newnumberval("n", 0));
  put(work->solution, newnumberval("m", 0));
  rules.push_back(rule("again", always(), actions(increment("n"), arepair(), increment("m"))));
  rules.push_back(rule("after", always(), actions(increment("m"))));
  applyrules(st, rules);
  EXPECT_EQ(number("n"), 1001);
  EXPECT_EQ(number("m"), 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(st.cs.repairflag, 1);
}

// Three passes end in a repair and take n from 0 to 3. The fourth finds n < 3 false and finishes,
// so the counter rule has fired four times.
TEST_F(repairtest, RepairMakesEveryRuleEligibleAgain) {
  put(work->solution, newnumberval("n", 0));
  put(work->solution, newnumberval("count", 0));
  rules.push_back(rule("counter", always(), actions(increment("count"))));
  rules.push_back(
      rule("step", cmp(efield("n"), RELOP_LT, enumber(3)), actions(increment("n"), arepair())));
  applyrules(st, rules);
  EXPECT_EQ(number("n"), 3);
  EXPECT_EQ(number("count"), 4);
  EXPECT_EQ(st.cs.repairflag, 0);
}

// The rejected case is the only candidate, so nothing is left to select. The rest of the rule and
// the later rule are skipped, but the change made before the reselect stays in the working case.
TEST_F(repairtest, FailedReselectAbandonsTheApplication) {
  caseinst& only = stored("c1", "bad");
  st.cs.candidates = {&only};
  st.cs.retrievedcase = &only;
  rules.push_back(rule(
      "reject", iundef("flag"),
      actions(achange("flag", SYMBOLTYPE, "set"), areselect(), achange("never", SYMBOLTYPE, "x"))));
  rules.push_back(rule("later", always(), actions(achange("later", SYMBOLTYPE, "x"))));
  applyrules(st, rules);
  EXPECT_EQ(out.str(), "\n\nreselect failed (sorry)\nAbandoning repairs!\n\n");
  EXPECT_EQ(st.cs.retrievedcase, nullptr);
  EXPECT_TRUE(st.cs.candidates.empty());
  EXPECT_EQ(st.cs.workingcase, work.get());
  EXPECT_EQ(solution(), "flag=set");
  EXPECT_EQ(st.cs.reselectflag, 0);
}

TEST_F(repairtest, SuccessfulReselectRestartsTheRun) {
  caseinst& first = stored("c1", "bad");
  caseinst& second = stored("c2", "good");
  st.cs.candidates = {&first, &second};
  st.cs.retrievedcase = &first;
  put(st.cs.usercase->problem, newsymbolval("kind", "alpha"));
  // The session takes over the working case so that the test can see it released. From here on
  // work is null and must not be used.
  st.cs.workingcopy = std::move(work);
  rules.push_back(rule("reject", always(), actions(areselect())));
  EXPECT_THROW(applyrules(st, rules), reselect_restart);
  EXPECT_EQ(st.cs.retrievedcase, &second);
  EXPECT_EQ(st.cs.candidates, std::vector<caseinst*>{&second});
  EXPECT_EQ(st.cs.workingcase, nullptr);
  EXPECT_EQ(st.cs.workingcopy, nullptr);
  EXPECT_EQ(st.cs.reselectflag, 0);
  EXPECT_EQ(
      out.str(),
      "\n\nRESELECTING CASE c2...\n\n"
      "\n\ncase instance c2 is\n\n\tkind = alpha;\n\nsolution is\n\n\tadvice = 'good';\n\nend;\n");
}

// The rule's results end up in the user's problem, not in a solution: kind keeps its place with
// the new value, and the two new fields follow it, the later one first.
TEST_F(repairtest, PreprocessingMovesDerivedValuesToTheProblem) {
  caseinst& user = *st.cs.usercase;
  put(user.problem, newsymbolval("kind", "alpha"));
  st.kb.preprocessrules.push_back(
      rule("derive", isym("kind", "alpha"),
           actions(achange("derived", SYMBOLTYPE, "yes"), achange("other", STRINGTYPE, "z"),
                   achange("kind", SYMBOLTYPE, "beta"))));
  preprocess(st);
  EXPECT_EQ(out.str(), "\n\n\nPRE-PROCESSING usercase...\n\n\n");
  EXPECT_EQ(render(user.problem.get()), "kind=beta other='z' derived=yes");
  EXPECT_EQ(user.solution, nullptr);
  EXPECT_EQ(st.cs.workingcase, nullptr);
}

TEST_F(repairtest, PreprocessingAnnouncesItselfEvenWhenNothingFires) {
  st.kb.preprocessrules.push_back(rule("never", isym("kind", "beta"), actions(arepair())));
  preprocess(st);
  EXPECT_EQ(out.str(), "\n\n\nPRE-PROCESSING usercase...\n\n\n");
}

TEST_F(repairtest, NoPreprocessingRulesNoMessage) {
  preprocess(st);
  EXPECT_EQ(out.str(), "");
}

// The reselect comes before c1's own rule can print. For c2 the undefined local field depth is
// asked for, and the 4 read from in makes its local rule fire. The answer goes into the working
// case, while the user's problem stays as it was.
TEST_F(repairtest, AdaptcaseStartsOverWithTheReselectedCase) {
  caseinst& first = stored("c1", "bad");
  caseinst& second = stored("c2", "good");
  first.localrules.push_back(rule("own", always(), actions(apr(items(str("c1 local"))))));
  fielddef depth;
  depth.name = "depth";
  depth.type = NUMBERTYPE;
  second.localdefs.push_back(std::move(depth));
  second.localrules.push_back(rule("deep", cmp(efield("depth"), RELOP_GT, enumber(0)),
                                   actions(apr(items(str("depth"), sym("depth"))))));
  st.kb.repairrules.push_back(rule("reject", istr("advice", "bad"),
                                   actions(achange("advice", STRINGTYPE, "changed"), areselect())));
  st.cs.candidates = {&first, &second};
  st.cs.retrievedcase = &first;
  put(st.cs.usercase->problem, newsymbolval("kind", "alpha"));
  in.str("4\n");
  adaptcase(st);
  EXPECT_EQ(
      out.str(),
      "\n\n\nPERFORMING REPAIRS ON c1...\n\n\n"
      "\n\nRESELECTING CASE c2...\n\n"
      "\n\ncase instance c2 is\n\n\tkind = alpha;\n\nsolution is\n\n\tadvice = 'good';\n\nend;\n"
      "\n\nPlease enter additional information...\n\n"
      "Enter the number value for depth: "
      "\n\n\nPERFORMING REPAIRS ON c2...\n\n\n"
      "\ndepth 4.00000"
      "\n\ncase instance c2 is\n\n\tkind = alpha;\n\tdepth = 4.00000;\n\nsolution is\n\n"
      "\tadvice = 'good';\n\nend;\n");
  EXPECT_EQ(st.cs.workingcase, st.cs.workingcopy.get());
  EXPECT_EQ(render(st.cs.usercase->problem.get()), "kind=alpha");
}

}  // namespace
}  // namespace veltran::testing
