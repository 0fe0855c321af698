#include "adapt/actions.h"

#include "adapt/conditions.h"
#include "support/builders.h"

namespace veltran::testing {
namespace {

class actiontest : public adaptfixture {
 protected:
  // The base fixture is set up first because the definitions go into its state. Order matters:
  // colour becomes casedef[0] and size casedef[1], which ChangeWeight relies on.
  void SetUp() override {
    adaptfixture::SetUp();
    define("colour", SYMBOLTYPE, {"red", "blue"}, 2.0f);
    define("size", SYMBOLTYPE, {"big", "tiny"});
    define("total", NUMBERTYPE);
    define("parts", LISTTYPE);
    abstraction("small", {"tiny"});
  }
  void run(const std::vector<replist>& acts) { doactions(st, acts); }
};

// The new value goes ahead of total, at the head of the chain.
TEST_F(actiontest, DefinedFieldWithoutValueStartsTheProblemChain) {
  put(work->problem, newnumberval("total", 1));
  run(actions(achange("colour", SYMBOLTYPE, "blue")));
  EXPECT_EQ(problem(), "colour=blue total=1");
  EXPECT_EQ(solution(), "");
}

// Colour keeps its middle position, and the solution value of the same name is left alone.
TEST_F(actiontest, DefinedFieldIsChangedInPlace) {
  put(work->problem, newnumberval("total", 1));
  put(work->problem, newsymbolval("colour", "red"));
  put(work->problem, newlistval("parts", nullptr));
  put(work->solution, newsymbolval("colour", "red"));
  run(actions(achange("colour", SYMBOLTYPE, "blue")));
  EXPECT_EQ(problem(), "total=1 colour=blue parts=[]");
  EXPECT_EQ(solution(), "colour=red");
}

// No definition declares result, so its old value leaves the problem chain and the new one becomes
// the head of the solution chain.
TEST_F(actiontest, AnonymousFieldLivesInTheSolutionChain) {
  put(work->problem, newnumberval("result", 3));
  put(work->problem, newnumberval("total", 1));
  put(work->solution, newstringval("advice", "x"));
  run(actions(achange("result", STRINGTYPE, "ok")));
  EXPECT_EQ(problem(), "total=1");
  EXPECT_EQ(solution(), "result='ok' advice='x'");
}

// A number cannot become a string in place here: the old second entry goes and the new value is
// put in front of advice.
TEST_F(actiontest, AnonymousValueOfAnotherTypeIsReplacedAtTheHead) {
  put(work->solution, newstringval("advice", "x"));
  put(work->solution, newnumberval("result", 3));
  run(actions(achange("result", STRINGTYPE, "ok")));
  EXPECT_EQ(solution(), "result='ok' advice='x'");
}

// Result stays second because old and new are both strings; items had no value before, so it
// enters at the head.
TEST_F(actiontest, AnonymousValueOfTheSameTypeKeepsItsPlace) {
  put(work->solution, newstringval("advice", "x"));
  put(work->solution, newstringval("result", "old"));
  run(actions(achange("result", STRINGTYPE, "ok"),
              achange("items", LISTTYPE, "", items(sym("a"), sub(items(num(1)))))));
  EXPECT_EQ(solution(), "items=[a [1]] advice='x' result='ok'");
}

TEST_F(actiontest, ListValueIsACopyOfTheActionsList) {
  std::vector<replist> acts = actions(achange("parts", LISTTYPE, "", items(sym("a"))));
  run(acts);
  work->problem->list()->settext(work->problem->list()->type(), "changed");
  EXPECT_EQ(render(acts[0].list.get()), "[a]");
}

// Result loses its solution value but keeps the problem one; colour, present only in the problem
// chain, survives, and a field with no value at all is passed over silently.
TEST_F(actiontest, ChangeToUndefinedTouchesOnlyTheSolutionChain) {
  put(work->problem, newsymbolval("colour", "red"));
  put(work->problem, newnumberval("result", 1));
  put(work->solution, newstringval("result", "ok"));
  put(work->solution, newstringval("advice", "x"));
  run(actions(aundef("result"), aundef("colour"), aundef("missing")));
  EXPECT_EQ(problem(), "colour=red result=1");
  EXPECT_EQ(solution(), "advice='x'");
  EXPECT_EQ(out.str(), "");
}

// Price has no value, so the expression has none either. An anonymous target then loses its old
// value, whichever chain held it.
TEST_F(actiontest, EvaluateWithAnUndefinedOperand) {
  put(work->problem, newnumberval("result", 5));
  put(work->solution, newnumberval("sum", 3));
  run(actions(aevaluate("sum", eop(EXPR_MUL, efield("price"), enumber(2))),
              aevaluate("result", eop(EXPR_MUL, efield("price"), enumber(2)))));
  EXPECT_EQ(problem(), "");
  EXPECT_EQ(solution(), "");

  // A declared target that already has a value keeps it instead.
  put(work->problem, newnumberval("total", 7));
  run(actions(aevaluate("total", efield("price"))));
  EXPECT_EQ(problem(), "total=7");
}

// The target is created at the head with 0 before the expression turns out to have no value, and
// that 0 remains.
TEST_F(actiontest, EvaluateOfADefinedFieldWithoutValueLeavesZero) {
  put(work->problem, newsymbolval("colour", "red"));
  run(actions(aevaluate("total", efield("price"))));
  EXPECT_EQ(problem(), "total=0 colour=red");
}

TEST_F(actiontest, EvaluatedNumberIsRoundedWhenStored) {
  put(work->problem, newnumberval("total", 7));
  run(actions(aevaluate("total", eop(EXPR_DIV, enumber(1), enumber(3)))));
  EXPECT_EQ(work->problem->number(), static_cast<float>(1.0 / 3.0));
}

TEST_F(actiontest, EvaluateFindsItsTargetBeforeEvaluating) {
  // The target of a defined field without value is made (holding 0) first,
  // so an expression that names it can be evaluated.
  run(actions(aevaluate("total", eop(EXPR_ADD, efield("total"), enumber(1)))));
  EXPECT_EQ(problem(), "total=1");
}

// Actions apply in order to the same lists: parts goes from [wheel spare tyre] to [wheel nut],
// then to [bolt nut]. Although prices and nested are undeclared, they are edited where they stand
// in the problem chain. The last action has an undefined operand, so the 2 stays and nothing is
// printed.
TEST_F(actiontest, ListElementActions) {
  put(work->problem, newlistval("prices", items(num(1), num(2))));
  put(work->problem, newlistval("parts", items(sym("wheel"), sym("spare"), sym("tyre"))));
  put(work->problem, newlistval("nested", items(sub(items(num(1))), str("s"))));
  run(actions(aonlist(hd(acc("prices")), NUMBERTYPE, "", nullptr, enumber(5)),
              aonlist(tl(acc("parts")), LISTTYPE, "", items(sym("nut"))),
              aonlist(hd(acc("parts")), SYMBOLTYPE, "bolt"),
              aonlist(hd(acc("nested")), LISTTYPE, "", items(sym("z"), sym("y"))),
              aonlist(hd(tl(acc("nested"))), STRINGTYPE, "t"),
              aonlist(hd(tl(acc("prices"))), NUMBERTYPE, "", nullptr, efield("missing"))));
  EXPECT_EQ(problem(), "prices=[5 2] parts=[bolt nut] nested=[[z y] 't']");
  EXPECT_EQ(out.str(), "");
}

// A null list stands for the empty list, so everything after wheel is dropped.
TEST_F(actiontest, ChangingTheRestToEmptyKeepsTheFirstElement) {
  put(work->problem, newlistval("parts", items(sym("wheel"), sym("spare"))));
  run(actions(aonlist(tl(acc("parts")), LISTTYPE, "", nullptr)));
  EXPECT_EQ(problem(), "parts=[wheel]");
}

// An empty list has no head and an absent field has no list; both give the same message, and
// colour is still set afterwards.
TEST_F(actiontest, UnreachableElementIsReportedAndTheNextActionRuns) {
  put(work->problem, newlistval("prices", nullptr));
  run(actions(aonlist(hd(acc("prices")), NUMBERTYPE, "", nullptr, enumber(5)),
              aonlist(hd(acc("missing")), SYMBOLTYPE, "x"), achange("colour", SYMBOLTYPE, "blue")));
  EXPECT_EQ(out.str(), "\npointer is NULL\n\npointer is NULL\n");
  EXPECT_EQ(problem(), "colour=blue prices=[]");
}

// Unlike a whole anonymous field, a list element may not change type: a string for the symbol
// wheel exits with code 1.
TEST_F(actiontest, ElementOfAnotherTypeEndsTheProgram) {
  put(work->problem, newlistval("parts", items(sym("wheel"))));
  auto acts = actions(aonlist(hd(acc("parts")), STRINGTYPE, "bolt"));
  EXPECT_EQ(exitcode([&] { run(acts); }), 1);
  EXPECT_EQ(err.str(), "\nError - type mismatch changing list element\n");
}

// The number, the string 'tiny' and the non-member big are skipped. The first symbol tiny leaves
// the list and becomes size's value; the second one stays.
TEST_F(actiontest, ExtractMovesTheFirstMemberSymbol) {
  put(work->problem,
      newlistval("sizes", items(num(3), str("tiny"), sym("big"), sym("tiny"), sym("tiny"))));
  run(actions(aextract("size", "small", "sizes")));
  EXPECT_EQ(problem(), "size=tiny sizes=[3 'tiny' big tiny]");
}

// Size is not even created when the list holds no member of the abstraction.
TEST_F(actiontest, ExtractWithoutAMemberChangesNothing) {
  put(work->problem, newlistval("sizes", items(num(3), sym("big"))));
  run(actions(aextract("size", "small", "sizes")));
  EXPECT_EQ(problem(), "sizes=[3 big]");
  EXPECT_EQ(solution(), "");
}

// Only the problem chain's list gives up its symbol, and it remains as an empty list. Picked is
// undeclared, so it lands in the solution chain.
TEST_F(actiontest, ExtractSearchesTheProblemChainFirst) {
  put(work->problem, newlistval("sizes", items(sym("tiny"))));
  put(work->solution, newlistval("sizes", items(sym("tiny"), sym("big"))));
  run(actions(aextract("picked", "small", "sizes")));
  EXPECT_EQ(problem(), "sizes=[]");
  EXPECT_EQ(solution(), "picked=tiny sizes=[tiny big]");
}

// Source and target are one field, so the symbol has to outlive the list it came from. Bag is
// anonymous, so the result is in the solution chain even when the list was in the problem chain.
TEST_F(actiontest, ExtractIntoItsOwnListFieldLeavesTheSymbol) {
  put(work->solution, newlistval("bag", items(sym("x"), sym("tiny"))));
  run(actions(aextract("bag", "small", "bag")));
  EXPECT_EQ(solution(), "bag=tiny");
  work->solution.reset();
  put(work->problem, newlistval("bag", items(sym("tiny"), sym("x"))));
  run(actions(aextract("bag", "small", "bag")));
  EXPECT_EQ(problem(), "");
  EXPECT_EQ(solution(), "bag=tiny");
}

TEST_F(actiontest, ExtractIntoALocalListFieldOfItsOwn) {
  auto retrieved = newcaseinst("stored");
  fielddef bag;
  bag.name = "bag";
  bag.type = LISTTYPE;
  retrieved->localdefs.push_back(std::move(bag));
  st.cs.retrievedcase = retrieved.get();
  put(work->problem, newlistval("bag", items(sym("x"), sym("tiny"))));
  run(actions(aextract("bag", "small", "bag")));
  EXPECT_EQ(problem(), "bag=tiny");
  EXPECT_EQ(work->problem->list(), nullptr);
}

// One failing set-up: prepare fills an emptied working case, message is the complete expected
// error text, and name labels a failed check.
struct extractfault {
  const char* name;
  std::function<void(caseinst&)> prepare;
  const char* message;
};

TEST_F(actiontest, ExtractFaults) {
  abstraction("large", {"huge"});
  const std::vector<extractfault> rows = {
      {"no list field", [](caseinst&) {}, "Error - list field sizes not found doing extract\n"},
      {"not a list", [](caseinst& w) { put(w.solution, newsymbolval("sizes", "tiny")); },
       "Error - sizes should be list type doing extract\n"},
  };
  for (const extractfault& r : rows) {
    // Chains and error text are cleared for each row, or the previous row's value and message
    // would carry over.
    work->problem.reset();
    work->solution.reset();
    err.str("");
    r.prepare(*work);
    auto acts = actions(aextract("size", "small", "sizes"));
    EXPECT_EQ(exitcode([&] { run(acts); }), 1) << r.name;
    EXPECT_EQ(err.str(), r.message) << r.name;
  }
  // A symbol that the target's enumeration does not allow.
  err.str("");
  // The solution chain still holds the symbol sizes=tiny from the last row, but the problem chain
  // is searched first. Huge belongs to large but not to size's symbols, and the list must be
  // intact after the error.
  put(work->problem, newlistval("sizes", items(sym("huge"))));
  auto acts = actions(aextract("size", "large", "sizes"));
  EXPECT_EQ(exitcode([&] { run(acts); }), 1);
  EXPECT_EQ(err.str(), "Error - Enumeration symbol huge not defined\n");
  EXPECT_EQ(problem(), "sizes=[huge]");
}

TEST_F(actiontest, LocalFieldsCountAsDefinedOnlyWhileACaseIsRetrieved) {
  auto retrieved = newcaseinst("stored");
  fielddef depth;
  depth.name = "depth";
  depth.type = NUMBERTYPE;
  retrieved->localdefs.push_back(std::move(depth));
  put(work->problem, newsymbolval("colour", "red"));
  put(work->problem, newnumberval("depth", 4));

  // Pre-processing: no retrieved case, so depth is anonymous.
  run(actions(aevaluate("depth", enumber(2))));
  EXPECT_EQ(problem(), "colour=red");
  EXPECT_EQ(solution(), "depth=2");

  work->solution.reset();
  put(work->problem, newnumberval("depth", 4));
  st.cs.retrievedcase = retrieved.get();
  run(actions(aevaluate("depth", enumber(3))));
  EXPECT_EQ(problem(), "colour=red depth=3");
  // A global rule may give a local field a value of another type.
  run(actions(achange("depth", STRINGTYPE, "deep")));
  EXPECT_EQ(problem(), "colour=red depth='deep'");
  run(actions(achange("depth", LISTTYPE, "", items(sym("a")))));
  EXPECT_EQ(problem(), "colour=red depth=[a]");
  run(actions(achange("depth", SYMBOLTYPE, "flat")));
  EXPECT_EQ(problem(), "colour=red depth=flat");
  EXPECT_EQ(work->problem->next->list(), nullptr);
}

TEST_F(actiontest, ChangeWeight) {
  run(actions(aweight("colour", 2.5f)));
  EXPECT_EQ(out.str(), "Changed weight of colour to 2.50\n");
  // The weight in force changes for this consultation only; the knowledge
  // base, which other consultations may share, keeps its own.
  EXPECT_EQ(weightof(st, st.kb.casedef[0]), 2.5f);
  EXPECT_EQ(weightof(st, st.kb.casedef[1]), st.kb.casedef[1].weight);
  EXPECT_EQ(st.kb.casedef[0].weight, 2.0f);
  EXPECT_EQ(st.kb.casedef[0].baseweight, 2.0f);
  // Advice is not in the case definition, so there is no weight to change and the program ends.
  auto acts = actions(aweight("advice", 1));
  EXPECT_EQ(exitcode([&] { run(acts); }), 1);
  EXPECT_EQ(err.str(), "Huh? - field advice not defined in changefield()\n\n");
}

// Actions before the repair or reselect take effect, those after it do not: a is set, c and e
// never are.
TEST_F(actiontest, RepairAndReselectEndTheRulesActions) {
  run(actions(achange("a", SYMBOLTYPE, "b"), arepair(), achange("c", SYMBOLTYPE, "d")));
  EXPECT_EQ(solution(), "a=b");
  EXPECT_EQ(st.cs.repairflag, 1);
  EXPECT_EQ(st.cs.reselectflag, 0);
  run(actions(areselect(), achange("e", SYMBOLTYPE, "f")));
  EXPECT_EQ(solution(), "a=b");
  EXPECT_EQ(st.cs.reselectflag, 1);
}

// Redirecting casestream must not divert the print. The string is printed as it is, the symbol
// total is replaced by its field's value, and the expansion flag is back at 0 afterwards.
TEST_F(actiontest, PrintGoesToStandardOutputExpanded) {
  std::ostringstream elsewhere;
  st.io.casestream = &elsewhere;
  put(work->solution, newnumberval("total", 12));
  run(actions(apr(items(str("Total is"), sym("total")))));
  EXPECT_EQ(out.str(), "\nTotal is 12.00000");
  EXPECT_EQ(elsewhere.str(), "");
  EXPECT_EQ(st.io.listexpansion, 0);
}

TEST_F(actiontest, UnknownActionTypeEndsTheProgram) {
  auto acts = actions(achange("colour", 0));
  EXPECT_EQ(exitcode([&] { run(acts); }), 1);
  EXPECT_EQ(err.str(), "Huh? - Unknown replist type\n");
}

// Items are matched by identity, not text: stray also reads a, yet it is not a node of the list.
TEST_F(actiontest, DeletingAnItemThatIsNotThere) {
  poolptr<listitem> list = items(sym("a"), sym("b"));
  std::unique_ptr<listitem> stray = sym("a");
  EXPECT_EQ(exitcode([&] { deletelistitem(st, stray.get(), list); }), 1);
  EXPECT_EQ(err.str(), "Huh? - item not found in deletelistitem()\n");
  deletelistitem(st, list->next.get(), list);
  EXPECT_EQ(render(list.get()), "[a]");
}

}  // namespace
}  // namespace veltran::testing
