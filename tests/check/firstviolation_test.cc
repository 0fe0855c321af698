// Every check that compares the elements of a list pairwise reports the first
// element, in list order, that has a namesake anywhere in the list: for the
// names a b b a that is a, not the b met first as a repeat. Long lists go
// through tables and short ones through pairs, so each pattern is also run
// padded past the length at which the tables take over.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "check/checks.h"
#include "support/builders.h"

namespace veltran::testing {
namespace {

using names = std::vector<std::string>;

struct pattern {
  names list;
  const char* reported;  // null: no violation
};

const pattern patterns[] = {
    {{"a", "b", "a", "b"}, "a"},     {{"a", "b", "b", "a"}, "a"}, {{"b", "a", "c", "a", "b"}, "b"},
    {{"a", "b", "c", "c"}, "c"},     {{"c", "a", "b", "a"}, "a"}, {{"a", "b", "c"}, nullptr},
    {{"x", "A", "a", "X"}, nullptr},  // letter case tells names apart
};

names padded(const names& list, int before, int between) {
  names out;
  int n = 0;
  for (int i = 0; i < before; ++i) out.push_back("p" + std::to_string(n++));
  for (const std::string& s : list) {
    out.push_back(s);
    for (int i = 0; i < between; ++i) out.push_back("p" + std::to_string(n++));
  }
  return out;
}

// A check fed with one list of names; returns the message it ended with.
struct pairwisecheck {
  const char* what;
  const char* message;  // printf format with the reported name
  std::function<void(kbharness&, const names&)> setup;
  std::function<void(state&)> check;
};

std::vector<replist> repairs() { return actions(flagged(&replist::repair)); }

const std::vector<pairwisecheck>& pairwisechecks() {
  static const std::vector<pairwisecheck> checks = {
      {"doubly defined fields", "Error - Fieldname %s defined twice\n",
       [](kbharness& h, const names& l) {
         for (const auto& n : l) h.st.kb.casedef.push_back(def(n, NUMBERTYPE));
       },
       checkdoublefields},
      {"multiple uses in the problem part", "Error - field %s used twice in case c1\n",
       [](kbharness& h, const names& l) {
         std::vector<value> values;
         for (const auto& n : l) values.push_back(numval(n));
         h.addcase("c1", values, {numval("q")});
       },
       checkmultipleuses},
      {"multiple uses in the solution part", "Error - field %s used twice in case c1\n",
       [](kbharness& h, const names& l) {
         std::vector<value> values;
         for (const auto& n : l) values.push_back(numval(n));
         h.addcase("c0", {numval("q")}, {numval("q")});
         h.addcase("c1", {numval("q")}, values);
       },
       checkmultipleuses},
      {"case names", "Error - case name %s is not unique\n",
       [](kbharness& h, const names& l) {
         for (const auto& n : l) h.addcase(n, {numval("q")});
       },
       checkcasenames},
      {"enumeration symbols", "Error - enumeration list contains %s defined twice\n",
       [](kbharness& h, const names& l) {
         h.st.kb.casedef.push_back(def("f", SYMBOLTYPE, {"s", "t"}));
         h.st.kb.casedef.push_back(def("g", SYMBOLTYPE, l));
       },
       checkenumerations},
      {"similarity list", "Error - similarity list contains %s defined twice\n",
       [](kbharness& h, const names& l) {
         h.st.kb.moddefs.push_back(abstraction("abs", {"s"}));
         h.st.kb.moddefs.push_back(abstraction("abs2", l));
       },
       checkmoddefs},
      {"abstraction names", "Error - doubly defined abstraction symbol %s\n",
       [](kbharness& h, const names& l) {
         for (const auto& n : l) {
           h.st.kb.moddefs.push_back(similarrange("size", 0, 1));  // ranges take no part
           h.st.kb.moddefs.push_back(abstraction(n, {"s"}));
         }
         h.st.kb.casedef.push_back(def("size", NUMBERTYPE));
       },
       checkmoddefs},
      {"rule names", "Error - two repair rules with the same name: %s\n\n",
       [](kbharness& h, const names& l) {
         for (const auto& n : l) h.st.kb.repairrules.push_back(rule(n, undeftest("q"), repairs()));
       },
       [](state& st) { checkrules(st, st.kb.repairrules, nullptr); }},
      {"local rule names", "Error - two repair rules with the same name: %s\n\n",
       [](kbharness& h, const names& l) {
         h.addcase("c0", {numval("q")});
         caseinst& c = h.addcase("c1", {numval("q")});
         for (const auto& n : l) c.localrules.push_back(rule(n, undeftest("q"), repairs()));
       },
       checklocalrules},
      {"action fields", "\nError - Fieldname %s used twice in repair rule\n",
       [](kbharness& h, const names& l) {
         std::vector<replist> actions;
         for (const auto& n : l) {
           actions.push_back(flagged(&replist::pr));  // names no field
           actions.push_back(evaluate(n));
         }
         h.st.kb.preprocessrules.push_back(rule("r", undeftest("q"), std::move(actions)));
       },
       [](state& st) { checkrules(st, st.kb.preprocessrules, nullptr); }},
      {"local fields defined twice", "Error - field %s is defined twice in case c1\n",
       [](kbharness& h, const names& l) {
         caseinst& c = h.addcase("c1", {numval("q")});
         for (const auto& n : l) c.localdefs.push_back(def(n, NUMBERTYPE));
       },
       checklocalfields},
      {"local symbols defined twice", "Error - symbol %s is defined twice in case c1\n",
       [](kbharness& h, const names& l) {
         caseinst& c = h.addcase("c1", {numval("q")});
         c.localdefs.push_back(def("e", SYMBOLTYPE, {"s"}));
         c.localdefs.push_back(def("f", SYMBOLTYPE, l));
       },
       checklocalfields},
  };
  return checks;
}

TEST(FirstViolation, EachPairwiseCheckReportsTheFirstElementWithANamesake) {
  for (const pairwisecheck& c : pairwisechecks()) {
    for (const pattern& p : patterns) {
      for (const auto& [before, between] : {std::pair{0, 0}, {20, 0}, {0, 7}, {3, 30}}) {
        kbharness h;
        c.setup(h, padded(p.list, before, between));
        const auto [code, err] = h.run([&] { c.check(h.st); });
        const std::string expected = p.reported ? format(c.message, p.reported) : "";
        EXPECT_EQ(err, expected) << c.what << ", pattern starting " << p.list[0] << " " << p.list[1]
                                 << ", padding " << before << "/" << between;
        EXPECT_EQ(code, p.reported ? 1 : -1) << c.what;
      }
    }
  }
}

// A casebase large enough that the names' table is crowded and wraps
// around, and hashes share their tags: the earliest case whose name comes
// again is reported, wherever its namesake stands.
TEST(FirstViolation, CaseNamesOfALargeCasebase) {
  constexpr std::size_t N = 200000;
  for (const bool duplicated : {false, true}) {
    kbharness h;
    for (std::size_t i = 0; i < N; ++i) {
      std::string name = "n" + std::to_string(i);
      if (duplicated && i == N - 1) name = "n150000";
      if (duplicated && i == N - 2) name = "n90000";
      if (duplicated && i == 170000) name = "n120000";
      h.addcase(name, {numval("q")});
    }
    const auto [code, err] = h.run([&] { checkcasenames(h.st); });
    EXPECT_EQ(err, duplicated ? "Error - case name n90000 is not unique\n" : "");
    EXPECT_EQ(code, duplicated ? 1 : -1);
  }
}

// Actions that name no field, or that set a weight or a list element, take no
// part in the comparison of target fields.
TEST(FirstViolation, ActionFieldsIgnoreWeightAndListActions) {
  kbharness h;
  replist onlist = evaluate("x");
  onlist.onlist = 1;
  std::vector<replist> actions;
  actions.push_back(evaluate("x"));
  actions.push_back(chweight("x"));
  actions.push_back(std::move(onlist));
  actions.push_back(toundefined("y"));
  actions.push_back(extract("z", "warm", "l"));
  h.st.kb.moddefs.push_back(abstraction("warm", {"red"}));
  h.st.kb.repairrules.push_back(rule("r", undeftest("q"), std::move(actions)));
  EXPECT_EQ(h.run([&] { checkrules(h.st, h.st.kb.repairrules, nullptr); }).first, -1);

  // A change to undefined and an extract do name their target field.
  h.st.kb.repairrules[0].actions.push_back(toundefined("z"));
  EXPECT_EQ(h.run([&] { checkrules(h.st, h.st.kb.repairrules, nullptr); }).second,
            "\nError - Fieldname z used twice in repair rule\n");
}

}  // namespace
}  // namespace veltran::testing
