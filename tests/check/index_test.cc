/*
 * Pins down how the index on a field is built from a whole casebase and how it then grows by one
 * case at a time. The tests fill a fixture that holds one index on a symbol field, call
 * buildindex, sometimes add cases through indexcase, and compare the nodes written out as text, so
 * that the order of nodes and the order of cases within a node are both checked. Failing input
 * goes through the harness, which hands back the exit code and the error text. An added case must
 * already stand at the front of the casebase when indexcase is called.
 */
#include "check/index.h"

#include <gtest/gtest.h>

#include "support/builders.h"

namespace veltran::testing {
namespace {

// "value: case case ..." for each node of the index, in node order.
std::vector<std::string> nodes(const indexdef& d) {
  std::vector<std::string> out;
  for (const indexnode& n : d.entries) {
    std::string line = n.value + ":";
    // The space goes before each name, so a node holding c1 and c3 reads "red: c1 c3", and a node
    // without cases would still show up, as a bare "red:".
    for (const caseinst* c : n.cases) line += " " + c->name;
    out.push_back(line);
  }
  return out;
}

using lines = std::vector<std::string>;

// Tests reach these records by position: casedef[1] is the colour field and indexdefs[0] its
// index, so the order of the pushes matters. The index starts without nodes; a test has to call
// buildindex after adding its cases.
struct colours : kbharness {
  colours() {
    st.kb.casedef.push_back(def("size", NUMBERTYPE));
    st.kb.casedef.push_back(def("colour", SYMBOLTYPE, {"red", "green", "blue"}));
    st.kb.moddefs.push_back(abstraction("warm", {"red"}));
    indexdef d;
    d.name = "colour";
    st.kb.indexdefs.push_back(d);
  }

  // A case added at run time goes to the front of the casebase first.
  void add(const std::string& name, const std::vector<value>& problem) {
    auto c = newcaseinst(name);
    c->problem = chain(problem);
    // indexcase is given the state and no case, so the new case has to be in the casebase before
    // the call.
    st.kb.casebase.push_front(std::move(c));
    indexcase(st);
  }
};

// The enumeration red, green, blue is taken backwards: blue comes first, green has no case and so
// gets no node, and red lists c1 before c3 as the casebase does.
TEST(BuildIndex, NodesInReverseEnumerationOrderCasesInCasebaseOrder) {
  colours h;
  h.addcase("c1", {numval("size"), sym("colour", "red")});
  h.addcase("c2", {sym("colour", "blue")});
  h.addcase("c3", {sym("colour", "red")});
  buildindex(h.st);
  EXPECT_EQ(nodes(h.st.kb.indexdefs[0]), (lines{"blue: c2", "red: c1 c3"}));
}

TEST(IndexCase, NewValueAppendsANodeKnownValuePutsTheCaseFirst) {
  colours h;
  h.addcase("c1", {sym("colour", "red")});
  h.addcase("c2", {sym("colour", "blue")});
  h.addcase("c3", {sym("colour", "red")});
  buildindex(h.st);
  // Green stands between red and blue in the enumeration, but a node made after the build goes to
  // the end. In the next step c5 goes before c1 and c3, which matches its place at the front of
  // the casebase.
  h.add("c4", {sym("colour", "green")});
  EXPECT_EQ(nodes(h.st.kb.indexdefs[0]), (lines{"blue: c2", "red: c1 c3", "green: c4"}));
  h.add("c5", {sym("colour", "red")});
  EXPECT_EQ(nodes(h.st.kb.indexdefs[0]), (lines{"blue: c2", "red: c5 c1 c3", "green: c4"}));
}

// The build makes nodes for the symbols of the enumeration, and warm is not one of them, so c1 is
// left out without an error. Adding c3 later does make a warm node, but it holds c3 alone: c1 is
// not picked up afterwards.
TEST(BuildIndex, AbstractionValuesStandInNoNodeUntilAddedLater) {
  colours h;
  h.addcase("c1", {sym("colour", "warm")});
  h.addcase("c2", {sym("colour", "green")});
  buildindex(h.st);
  EXPECT_EQ(nodes(h.st.kb.indexdefs[0]), (lines{"green: c2"}));
  h.add("c3", {sym("colour", "warm")});
  EXPECT_EQ(nodes(h.st.kb.indexdefs[0]), (lines{"green: c2", "warm: c3"}));
}

// Every stored case gives an abstraction, so the build makes no node; the
// first case added makes the first one.
TEST(IndexCase, AnIndexWithoutNodesGetsItsFirstNode) {
  colours h;
  h.addcase("c1", {sym("colour", "warm")});
  buildindex(h.st);
  EXPECT_TRUE(h.st.kb.indexdefs[0].entries.empty());
  h.add("c2", {sym("colour", "blue")});
  EXPECT_EQ(nodes(h.st.kb.indexdefs[0]), (lines{"blue: c2"}));
  // The case has a size but no colour, so adding it fails just as a build would, with the same
  // message.
  EXPECT_EQ(h.run([&] { h.add("c3", {numval("size")}); }).second,
            "Error - indexed field colour value undefined in case c3\n");
}

TEST(BuildIndex, TwoEntriesForOneFieldAreIndependentAndBothGrow) {
  colours h;
  // Copied before the build, so both entries start without nodes and each has to be filled on its
  // own.
  h.st.kb.indexdefs.push_back(h.st.kb.indexdefs[0]);
  h.addcase("c1", {sym("colour", "blue")});
  h.addcase("c2", {sym("colour", "red")});
  buildindex(h.st);
  h.add("c3", {sym("colour", "blue")});
  const lines expected{"blue: c3 c1", "red: c2"};
  EXPECT_EQ(nodes(h.st.kb.indexdefs[0]), expected);
  EXPECT_EQ(nodes(h.st.kb.indexdefs[1]), expected);
  EXPECT_NE(&h.st.kb.indexdefs[0].entries[0], &h.st.kb.indexdefs[1].entries[0]);
}

// The first case lacking a value for the field is reported, and the indexes
// are built in block order: the first index's fault comes first even when a
// later index lacks a value in an earlier case.
TEST(BuildIndex, ReportsTheFirstCaseWithoutAValueOfTheFirstFaultyIndex) {
  colours h;
  h.st.kb.casedef.push_back(def("shape", SYMBOLTYPE, {"round", "flat"}));
  indexdef shape;
  shape.name = "shape";
  // Placed before the colour index, so shape is built first. All four cases have a shape, which
  // lets the build get as far as colour; there c3 and c4 both lack a value and c3 is the one
  // named.
  h.st.kb.indexdefs.insert(h.st.kb.indexdefs.begin(), shape);
  h.addcase("c1", {sym("shape", "round"), sym("colour", "red")});
  h.addcase("c2", {sym("colour", "red"), sym("shape", "flat")});
  h.addcase("c3", {sym("shape", "flat")}, {sym("colour", "red")});  // solution does not count
  h.addcase("c4", {sym("shape", "round")});
  EXPECT_EQ(h.run([&] { buildindex(h.st); }),
            (std::pair<int, std::string>{1,
                                         "Error - indexed field colour value undefined in "
                                         "case c3\n"}));

  // The shape index was handled before the colour fault ended the first build, so its nodes are
  // cleared for a fresh start. Now c2 lacks a shape while c3 still lacks a colour, and the fault
  // of the shape index is the one reported.
  h.st.kb.indexdefs[0].entries.clear();
  h.st.kb.casebase[1]->problem = chain({sym("colour", "red")});
  EXPECT_EQ(h.run([&] { buildindex(h.st); }).second,
            "Error - indexed field shape value undefined in case c2\n");
}

// The size before it is passed over, the second colour, red, is ignored, and so is the green of
// the solution.
TEST(IndexedValue, FirstProblemValueOfTheField) {
  colours h;
  caseinst& c = h.addcase("c1", {numval("size"), sym("colour", "blue"), sym("colour", "red")},
                          {sym("colour", "green")});
  EXPECT_EQ(indexedvalue(h.st, c, h.st.kb.indexdefs[0]), "blue");
}

// c1 has no value for shade either, yet the message is about the definition: the field is looked
// up before a missing value is reported.
TEST(BuildIndex, AFieldMissingFromTheDefinitionIsAnInternalError) {
  colours h;
  h.st.kb.indexdefs[0].name = "shade";
  h.addcase("c1", {sym("colour", "blue")});
  EXPECT_EQ(h.run([&] { buildindex(h.st); }).second, "Huh? - fieldname shade not defined\n");
}

// An enumeration that lists a symbol twice gets a node at each place.
TEST(BuildIndex, ASymbolListedTwiceGetsTwoNodes) {
  colours h;
  h.st.kb.casedef[1].symbols = {"red", "blue", "red"};
  h.addcase("c1", {sym("colour", "red")});
  h.addcase("c2", {sym("colour", "blue")});
  h.addcase("c3", {sym("colour", "red")});
  buildindex(h.st);
  EXPECT_EQ(nodes(h.st.kb.indexdefs[0]), (lines{"red: c1 c3", "blue: c2", "red: c1 c3"}));
}

TEST(BuildIndex, ManyCasesAndSymbols) {
  colours h;
  std::vector<std::string> symbols;
  for (int i = 0; i < 300; ++i) symbols.push_back("s" + std::to_string(i));
  h.st.kb.casedef[1].symbols = symbols;
  for (int i = 0; i < 3000; ++i) {
    // 7 and 300 share no factor, so any 300 cases in a row meet each symbol once, and 3000 cases
    // give each symbol ten. Symbol s0, for example, gets c0, c300 and so on up to c2700.
    h.addcase("c" + std::to_string(i), {sym("colour", symbols[(i * 7) % 300])});
  }
  buildindex(h.st);
  const auto& entries = h.st.kb.indexdefs[0].entries;
  ASSERT_EQ(entries.size(), 300u);
  EXPECT_EQ(entries.front().value, "s299");
  EXPECT_EQ(entries.back().value, "s0");
  std::size_t total = 0;
  for (const indexnode& n : entries) {
    total += n.cases.size();
    for (std::size_t i = 1; i < n.cases.size(); ++i) {
      // Compared as numbers because as text "c1200" would sort before "c300". Strictly rising
      // numbers also rule out a case standing twice in one node.
      EXPECT_LT(std::stoi(n.cases[i - 1]->name.substr(1)), std::stoi(n.cases[i]->name.substr(1)));
    }
  }
  EXPECT_EQ(total, 3000u);
}

}  // namespace
}  // namespace veltran::testing
