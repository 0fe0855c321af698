/*
 * Checks how index constraints become a list of candidate cases and how one candidate is then
 * selected, by typed answers or by score. A constraint gives the cases of one index entry or of an
 * abstraction's members, findcandidates intersects these lists into st.cs.candidates, and
 * browsecases, deletecaseptr and retrievecase work on that list. The indexed fixture supplies a
 * small knowledge base, scripted typing and captured output, which is compared character by
 * character. Expected lists fix the order as well as the content, since the order decides which
 * case is shown first and which answers lead to it.
 */
#include "retrieve/retrieve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <ostream>
#include <random>
#include <sstream>

#include "check/lookups.h"
#include "support/builders.h"
#include "support/fixture.h"

namespace veltran {
namespace {

using testing::abstraction;
using testing::deffield;
using testing::harness;
using testing::names;
using testing::put;
using testing::storedcase;

using namelist = std::vector<std::string>;

// colour (red, orange, yellow, blue) and shape (round, square), both
// indexed. The index holds red: c1 c3, orange: c2, yellow: c4 for colour and
// round: c2 c1, square: c3 for shape; warm is an abstraction of red and
// orange.
struct indexed : harness {
  // input is what the tested code reads as the user's typing, one answer a line.
  explicit indexed(const std::string& input = "") : harness(input) {
    st.kb.casedef.push_back(deffield("colour", SYMBOLTYPE, 1, {"red", "orange", "yellow", "blue"}));
    st.kb.casedef.push_back(deffield("shape", SYMBOLTYPE, 1, {"round", "square"}));
    st.kb.moddefs.push_back(abstraction("warm", {"red", "orange"}));
    // The cases are made before anything names them: c() would otherwise add them itself, in the
    // order of first mention.
    for (const char* name : {"c1", "c2", "c3", "c4"}) storedcase(st, name);
    // Only colour is put into the cases themselves. Shape stands in the index alone, so a printed
    // case shows one value, and a test that scores on shape has to add that value first.
    put(c("c1").problem, newsymbolval("colour", "red"));
    put(c("c2").problem, newsymbolval("colour", "orange"));
    put(c("c3").problem, newsymbolval("colour", "red"));
    put(c("c4").problem, newsymbolval("colour", "yellow"));
    st.kb.indexdefs.push_back({"colour", {}});
    st.kb.indexdefs.push_back({"shape", {}});
    entry("colour", "red", {"c1", "c3"});
    entry("colour", "orange", {"c2"});
    entry("colour", "yellow", {"c4"});
    entry("shape", "round", {"c2", "c1"});
    entry("shape", "square", {"c3"});
  }

  // An unknown name adds a case instead of failing, which is how c9 comes into being in the merge
  // order test. A mistyped name therefore gives a new, empty case.
  caseinst& c(const std::string& name) {
    for (auto& k : st.kb.casebase)
      if (k->name == name) return *k;
    storedcase(st, name);
    return *st.kb.casebase.back();
  }

  // Appends a node to each index definition of that field name and does nothing if there is none.
  // It neither looks for an existing node of the same value nor compares the cases' own values, so
  // callers have to keep the index consistent.
  void entry(const std::string& field, const std::string& value, const namelist& cases) {
    for (indexdef& d : st.kb.indexdefs) {
      if (d.name != field) continue;
      indexnode& node = d.entries.emplace_back();
      node.value = value;
      for (const std::string& n : cases) node.cases.push_back(&c(n));
    }
  }

  namelist cases(const std::string& field, const std::string& value) {
    return names(constraintcases(st, {field, value}).cases);
  }

  // The result also stays in st.cs.candidates, where browsecases and deletecaseptr find it; each
  // call replaces the one before.
  namelist candidates(const std::vector<indexconstraint>& constraints) {
    findcandidates(st, constraints);
    return names(st.cs.candidates);
  }
};

TEST(Retrieve, ConstraintBySymbolCopiesTheIndexEntry) {
  indexed k;
  EXPECT_EQ(k.cases("colour", "red"), (namelist{"c1", "c3"}));
  // A defined symbol without a node in the index gives an empty list, not an error.
  EXPECT_EQ(k.cases("colour", "blue"), namelist{});
  EXPECT_EQ(k.st.kb.indexdefs[0].entries[0].cases.size(), 2u);  // the index is untouched
}

TEST(Retrieve, ConstraintByAbstractionGivesItsMembersCasesInMergeOrder) {
  indexed k;
  // red and orange are merged into a set that gains cases at the front: c3 c1, then c2 c3 c1.
  // Merging that set into the empty result turns it round again, giving c1 c3 c2.
  EXPECT_EQ(k.cases("colour", "warm"), (namelist{"c1", "c3", "c2"}));
  // A case added later with the abstraction's name as its value has a node of
  // its own, whose cases come last.
  k.entry("colour", "warm", {"c9"});
  EXPECT_EQ(k.cases("colour", "warm"), (namelist{"c1", "c3", "c2", "c9"}));
}

TEST(Retrieve, AbstractionOfAbstractionsMatchesTheMembersOfBoth) {
  indexed k;
  k.st.kb.moddefs.push_back(abstraction("bright", {"warm", "yellow"}));
  // bright's set: warm's cases c1 c3 c2 merged in front (c2 c3 c1), then c4
  // in front of them; merged into the empty result in reverse again.
  EXPECT_EQ(k.cases("colour", "bright"), (namelist{"c1", "c3", "c2", "c4"}));
}

TEST(Retrieve, AbstractionOfOtherSymbolsMatchesNoCaseOfTheField) {
  indexed k;
  k.st.kb.moddefs.push_back(abstraction("sizes", {"small", "large"}));
  EXPECT_EQ(k.cases("colour", "sizes"), namelist{});
  // Members are looked up only in the index of the constrained field: red and orange have no node
  // under shape.
  EXPECT_EQ(k.cases("shape", "warm"), namelist{});
}

TEST(Retrieve, AbstractionsThatLeadBackToThemselvesEnd) {
  indexed k;
  k.st.kb.moddefs.push_back(abstraction("a", {"b", "red"}));
  k.st.kb.moddefs.push_back(abstraction("b", {"a", "orange", "b2"}));
  k.st.kb.moddefs.push_back(abstraction("b2", {"b", "yellow"}));
  // a's set gains b's cases (b's own a skipped), c2 c4, then red's c1 c3,
  // each merge putting the cases gained in front in reverse.
  EXPECT_EQ(k.cases("colour", "a"), (namelist{"c2", "c4", "c1", "c3"}));
  // Starting from b, the b inside a is skipped and a brings only red's cases. The set grows c3 c1,
  // then c2 c3 c1, then c4 c2 c3 c1 with b2's yellow, and the last merge turns it round.
  EXPECT_EQ(k.cases("colour", "b"), (namelist{"c1", "c3", "c2", "c4"}));
}

TEST(Retrieve, ConstraintOnAFieldWithoutIndexEndsTheProgram) {
  indexed k;
  // ends gives the exit status with which the call ended the program, here 1.
  EXPECT_EQ(k.ends([&] { constraintcases(k.st, {"size", "red"}); }), 1);
  EXPECT_EQ(k.err.str(), "Huh? - field size should be indexed\n");
}

// Expansion exactly as stated, every occurrence of an abstraction expanded
// again, with lists that gain cases at the front.
void naivemerge(std::deque<caseinst*>& list, const std::deque<caseinst*>& other) {
  // Walking other forwards while pushing to the front is what reverses the cases gained; a case
  // already in the list keeps its place.
  for (caseinst* c : other)
    if (std::find(list.begin(), list.end(), c) == list.end()) list.push_front(c);
}

// Nothing here stops a cycle, so this may only be called with abstractions that never lead back to
// themselves.
std::deque<caseinst*> naivecases(const state& st, const indexdef& d, const std::string& value) {
  std::deque<caseinst*> result;
  for (const indexnode& node : d.entries) {
    if (node.value == value) {
      result = node.cases;
      break;
    }
  }
  if (!isabstraction(st, value)) return result;
  // Several definitions may share one abstraction name; each is expanded and merged in the order
  // of definition.
  for (const moddef& m : st.kb.moddefs) {
    if (m.type != SYMBOLTYPE || m.absname != value) continue;
    std::deque<caseinst*> set;
    for (const std::string& member : m.symbols) naivemerge(set, naivecases(st, d, member));
    naivemerge(result, set);
  }
  return result;
}

TEST(Retrieve, ExpandingEachAbstractionOnceKeepsTheOrderOfFullExpansion) {
  // Random abstractions over symbols and later abstractions (no cycles, but
  // many shared members), with cases on symbols and on abstraction names.
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    harness h;
    const int nsymbols = 6;
    const int nabstractions = 7;
    std::vector<std::string> values;
    for (int i = 0; i < nsymbols; ++i) values.push_back("s" + std::to_string(i));
    for (int i = 0; i < nabstractions; ++i) values.push_back("a" + std::to_string(i));
    for (int i = 0; i < nabstractions; ++i) {
      std::vector<std::string> members;
      for (int j = 0; j < nsymbols + nabstractions; ++j) {
        // For i = 2 this skips a0 to a2 (j = 6 to 8) and leaves a3 to a6. The last abstraction can
        // hold only symbols, so naivecases comes to an end.
        if (j >= nsymbols && j - nsymbols <= i) continue;  // only later abstractions
        if (random() % 3 == 0) members.push_back(values[j]);
      }
      // Member order decides merge order; unshuffled, symbols would stand before abstractions in
      // each definition.
      std::shuffle(members.begin(), members.end(), random);
      h.st.kb.moddefs.push_back(abstraction("a" + std::to_string(i), members));
    }
    h.st.kb.indexdefs.push_back({"f", {}});
    indexdef& d = h.st.kb.indexdefs.back();
    for (int i = 0; i < 30; ++i) {
      caseinst& c = storedcase(h.st, "c" + std::to_string(i));
      const std::string& value = values[random() % values.size()];
      auto node = std::find_if(d.entries.begin(), d.entries.end(),
                               [&](const indexnode& n) { return n.value == value; });
      // insert may move the nodes, so the iterator it returns replaces the old one.
      if (node == d.entries.end()) node = d.entries.insert(d.entries.end(), {value, {}});
      node->cases.push_back(&c);
    }
    for (const std::string& value : values) {
      ASSERT_EQ(names(constraintcases(h.st, {"f", value}).cases), names(naivecases(h.st, d, value)))
          << "round " << round << ", " << value;
    }
  }
}

TEST(Retrieve, MergecasesPutsTheCasesGainedInFrontInReverse) {
  harness h;
  for (const char* name : {"a", "b", "c", "x"}) storedcase(h.st, name);
  auto& kb = h.st.kb.casebase;
  caselist list;
  list.cases = {kb[3].get()};
  // x gains a, then b in front of it, skips itself, gains c and skips the second a: c b a x.
  mergecases(list, {kb[0].get(), kb[1].get(), kb[3].get(), kb[2].get(), kb[0].get()});
  EXPECT_EQ(names(list.cases), (namelist{"c", "b", "a", "x"}));
  // A case already present is not moved to the front.
  mergecases(list, {kb[1].get()});
  EXPECT_EQ(names(list.cases), (namelist{"c", "b", "a", "x"}));
}

TEST(Retrieve, CandidatesAreTheIntersectionInTheFirstConstraintsOrder) {
  indexed k;
  // warm gives c1 c3 c2 and round gives c2 c1; c3 drops out and the rest keep warm's order.
  EXPECT_EQ(k.candidates({{"colour", "warm"}, {"shape", "round"}}), (namelist{"c1", "c2"}));
  EXPECT_EQ(k.candidates({{"shape", "round"}, {"colour", "warm"}}), (namelist{"c2", "c1"}));
  EXPECT_EQ(k.candidates({{"colour", "red"}, {"colour", "blue"}}), namelist{});
  EXPECT_EQ(k.candidates({{"colour", "red"}, {"colour", "warm"}}), (namelist{"c1", "c3"}));
  EXPECT_EQ(k.candidates({{"shape", "square"}}), namelist{"c3"});
  // Without constraints there are no candidates, rather than the whole casebase.
  EXPECT_EQ(k.candidates({}), namelist{});
}

TEST(Retrieve, ConstraintsFromTheUsercaseSkipFieldsWithoutASymbol) {
  indexed k;
  // Each index definition is asked in turn, so the second colour gives a second, equal constraint,
  // while shape is passed over because its value is a string.
  k.st.kb.indexdefs.push_back({"colour", {}});  // indexed twice
  caseinst& u = testing::usercase(k.st);
  put(u.problem, newstringval("shape", "round"));  // only a rule can do this
  put(u.problem, newsymbolval("colour", "red"));
  const std::vector<indexconstraint> constraints = constraintsfromusercase(k.st);
  ASSERT_EQ(constraints.size(), 2u);
  for (const indexconstraint& c : constraints) {
    EXPECT_EQ(c.fieldname, "colour");
    EXPECT_EQ(c.value, "red");
  }
  u.problem.reset();
  EXPECT_TRUE(constraintsfromusercase(k.st).empty());
}

struct valuecase {
  const char* field;
  const char* value;
  int accepted;
  const char* said;
};

TEST(Retrieve, Checkconstraintvalue) {
  // round is a symbol of shape but not of colour, so a symbol is checked against its own field's
  // list, with letter case counting.
  const valuecase cases[] = {
      {"colour", "red", 1, ""},
      {"colour", "warm", 1, ""},
      {"shape", "warm", 1, ""},  // an abstraction, whatever the field
      {"nosuch", "warm", 1, ""},
      {"nosuch", "red", 0, "Fieldname nosuch not defined\n"},
      {"colour", "purple", 0, "Enumeration symbol purple not defined\n"},
      {"colour", "Red", 0, "Enumeration symbol Red not defined\n"},
      {"colour", "round", 0, "Enumeration symbol round not defined\n"},
      {"colour", "", 0, "Enumeration symbol  not defined\n"},
  };
  for (const valuecase& c : cases) {
    // A new fixture for each row keeps the earlier rows' messages out of the output compared.
    indexed k;
    EXPECT_EQ(checkconstraintvalue(k.st, c.field, c.value), c.accepted) << c.field << c.value;
    EXPECT_EQ(k.out.str(), c.said);
  }
}

TEST(Retrieve, AskconstraintsAsksUntilOneIsGivenAndReturnsTheLastFirst) {
  // The empty first line brings the heading again because nothing has been given yet. bogus only
  // repeats the field prompt, without a message, and purple repeats the value prompt with colour
  // kept. The blanks before red are dropped, and the empty line after round ends the questions.
  indexed k("\nbogus\ncolour\npurple\n  red\nshape\nround\n\n");
  const std::vector<indexconstraint> constraints = askconstraints(k.st);
  const std::string heading = "\n\n\nSpecify index constraints:\n\n";
  const std::string name = "Enter an index fieldname (or hit RETURN): ";
  const std::string value = "Enter the value for the index field: ";
  EXPECT_EQ(k.out.str(), heading + name + heading + name + name + value +
                             "Enumeration symbol purple not defined\n" + value + name + value +
                             name);
  ASSERT_EQ(constraints.size(), 2u);
  EXPECT_EQ(constraints[0].fieldname, "shape");
  EXPECT_EQ(constraints[0].value, "round");
  EXPECT_EQ(constraints[1].fieldname, "colour");
  EXPECT_EQ(constraints[1].value, "red");
}

TEST(Retrieve, DeletecaseptrRemovesOneCandidate) {
  indexed k;
  EXPECT_EQ(k.ends([&] { deletecaseptr(k.st, 0); }), 1);
  EXPECT_EQ(k.err.str(), "Huh? - deleting from null case pointer list\n");
  k.candidates({{"colour", "warm"}});
  // Positions count from 0: of c1 c3 c2 this removes c3.
  deletecaseptr(k.st, 1);
  EXPECT_EQ(names(k.st.cs.candidates), (namelist{"c1", "c2"}));
  // A second harness gives an empty error stream. Its candidates point at cases owned by k, which
  // has to outlive their use here.
  harness h;
  h.st.cs.candidates = k.st.cs.candidates;
  // Two candidates are left, so position 2 is the first one past the end.
  EXPECT_EQ(h.ends([&] { deletecaseptr(h.st, 2); }), 1);
  EXPECT_EQ(h.err.str(), "Huh? - deleting non-existant pointer from case pointer list\n");
}

// What the browser shows for a case with one colour value.
std::string shown(const std::string& name, const std::string& colour) {
  return "\n\n\n\n\ncase instance " + name + " is\n\n\tcolour = " + colour +
         ";\n\nsolution is\n\n\nend;\n\n\n";
}

// The line for N is offered only while a candidate follows the one displayed.
std::string menu(bool next) {
  return std::string("S = Select the displayed case\nB = Go Back to previous case\n") +
         (next ? "N = look at Next case\n" : "") + "\nEnter choice: ";
}

TEST(Retrieve, BrowsingForwardAndBack) {
  // The answers lead c1, c3, c2, then x repeats the menu without printing the case again; b and B
  // go back to c3 and c1, next goes to c3, the empty line repeats the menu and select takes c3.
  indexed k("n\nN\nx\nb\nB\nnext\n\nselect\n");
  k.candidates({{"colour", "warm"}});  // c1 c3 c2
  EXPECT_EQ(browsecases(k.st, 0), &k.c("c3"));
  EXPECT_EQ(k.out.str(), shown("c1", "red") + menu(true) + shown("c3", "red") + menu(true) +
                             shown("c2", "orange") + menu(false) + menu(false) +
                             shown("c3", "red") + menu(true) + shown("c1", "red") + menu(true) +
                             shown("c3", "red") + menu(true) + menu(true));
}

TEST(Retrieve, BackFromTheFirstCaseShownReturnsNone) {
  indexed k("N\nb\n");
  // With one candidate N has nowhere to go and repeats the menu; b then leaves by the null result,
  // which retrievecase has to handle.
  k.candidates({{"colour", "yellow"}});
  EXPECT_EQ(browsecases(k.st, 0), nullptr);
  EXPECT_EQ(k.out.str(), shown("c4", "yellow") + menu(false) + menu(false));
}

TEST(Retrieve, AnyAnswerBeginningWithSSelects) {
  for (const char* answer : {"s", "S", "select", "  sx"}) {
    indexed k(std::string(answer) + "\n");
    k.candidates({{"colour", "red"}});
    EXPECT_EQ(browsecases(k.st, 0), &k.c("c1")) << answer;
  }
}

TEST(Retrieve, BrowsingAMillionCandidatesDoesNotDeepenTheStack) {
  const int count = 1000000;
  std::string input;
  for (int i = 1; i < count; ++i) input += "n\n";
  input += "s\n";
  std::istringstream in(input);
  // A stream without a buffer discards what is written, where the harness would collect a million
  // printed cases.
  std::ostream out(nullptr);  // the printouts are not kept
  std::ostringstream err;
  state st(in, out, err);
  caseinst& only = storedcase(st, "only");
  put(only.problem, newsymbolval("colour", "red"));
  caseinst& last = storedcase(st, "last");
  // Two stored cases are enough: one pointer fills the first 999,999 places, and last is reached
  // only if each of the 999,999 answers moves on by one.
  st.cs.candidates.assign(count - 1, &only);
  st.cs.candidates.push_back(&last);
  EXPECT_EQ(browsecases(st, 0), &last);
}

TEST(Retrieve, NoMatchAsksForTypedConstraintsThenSelectsByScore) {
  // Blue has no index entry, so the usercase's own constraints match nothing and typing takes
  // over. warm gives three candidates, maybe makes the yes/no question come again, and yes selects
  // by score.
  indexed k("colour\nwarm\n\nmaybe\nyes\n");
  caseinst& u = testing::usercase(k.st);
  put(u.problem, newsymbolval("colour", "blue"));
  // Changes the case only, not the index; it gives c2 the shared value that lifts its score above
  // zero.
  put(k.c("c2").problem, newsymbolval("shape", "round"));
  put(u.problem, newsymbolval("shape", "round"));
  retrievecase(k.st, 1);
  EXPECT_EQ(names(k.st.cs.candidates), (namelist{"c1", "c3", "c2"}));
  EXPECT_EQ(k.st.cs.retrievedcase, &k.c("c2"));  // the only one that shares a value
  EXPECT_EQ(k.out.str(),
            "\n\nNo cases matched all index constraints...\n\n"
            "\n\n\nSpecify index constraints:\n\n"
            "Enter an index fieldname (or hit RETURN): Enter the value for the index field: "
            "Enter an index fieldname (or hit RETURN): "
            "\n\n\nUse weights to select case (yes/no)? Use weights to select case (yes/no)? ");
}

TEST(Retrieve, TypedConstraintsThatMatchNothingAreAskedForAgain) {
  // red and round would leave c1, but blue matches nothing and empties the intersection. The
  // second round starts afresh: yellow alone gives c4, and no leads to browsing.
  indexed k("colour\nred\nshape\nround\ncolour\nblue\n\ncolour\nyellow\n\nno\ns\n");
  // The second argument 0 in the next call makes retrieval begin with the questions, without
  // trying the usercase first.
  testing::usercase(k.st);
  retrievecase(k.st, 0);
  EXPECT_EQ(k.st.cs.retrievedcase, &k.c("c4"));
  const std::string heading = "\n\n\nSpecify index constraints:\n\n";
  const std::string name = "Enter an index fieldname (or hit RETURN): ";
  const std::string value = "Enter the value for the index field: ";
  EXPECT_EQ(k.out.str(), heading + name + value + name + value + name + value + name +
                             "\n\nNo cases matched all index constraints...\n\n" + heading + name +
                             value + name + "\n\n\nUse weights to select case (yes/no)? " +
                             shown("c4", "yellow") + menu(false));
}

// b on c1 makes browsecases return null, and browsing starts again from the first candidate
// instead of ending without a case; n and s then take c3.
TEST(Retrieve, BackOnTheFirstCandidateShowsItAgain) {
  indexed k("no\nb\nn\ns\n");
  caseinst& u = testing::usercase(k.st);
  put(u.problem, newsymbolval("colour", "red"));
  retrievecase(k.st, 1);
  EXPECT_EQ(k.st.cs.retrievedcase, &k.c("c3"));
  EXPECT_EQ(k.out.str(), "\n\n\nUse weights to select case (yes/no)? " + shown("c1", "red") +
                             menu(true) + shown("c1", "red") + menu(true) + shown("c3", "red") +
                             menu(false));
}

}  // namespace
}  // namespace veltran
