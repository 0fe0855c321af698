/*
 * Runs the checks of a knowledge base one at a time on a small sample and compares the outcome
 * with the expected message. Each table row builds a fresh sample, changes one part of it and
 * passes the check to run, which yields a code and the error text: -1 with no text when the check
 * accepts, 1 with the message when it reports a fault. A check stops at its first fault, so many
 * rows hold two faults and thereby fix the order in which the conditions are tried.
 */
#include "check/checks.h"

#include <gtest/gtest.h>

#include "support/builders.h"

namespace veltran::testing {
namespace {

// colour (red, blue), size number, owner string, parts list; warm stands for
// red; case c1 has the local fields lsize (number) and lcolour (pink, grey).
struct sample : kbharness {
  // Builds a base that the checks accept as it stands, so a message in a test comes from what that
  // test changed. The local fields belong to c1 alone, which lets tests tell a global field, a
  // local field and an undefined one apart.
  sample() {
    auto& defs = st.kb.casedef;
    defs.push_back(def("colour", SYMBOLTYPE, {"red", "blue"}));
    defs.push_back(def("size", NUMBERTYPE));
    defs.push_back(def("owner", STRINGTYPE));
    defs.push_back(def("parts", LISTTYPE));
    st.kb.moddefs.push_back(abstraction("warm", {"red"}));
    caseinst& c = addcase("c1", {sym("colour", "red")});
    c.localdefs.push_back(def("lsize", NUMBERTYPE));
    c.localdefs.push_back(def("lcolour", SYMBOLTYPE, {"pink", "grey"}));
  }
  // Refers to the first case in the casebase, so it must not be called after a test has cleared
  // the casebase.
  caseinst& c1() { return *st.kb.casebase.front(); }
};

const std::string ok;  // accepted: no message

// ---------------------------------------------------------------------------
// Type check of the cases

TEST(CheckCaseTypes, OnlyProblemValuesAreHeldAgainstTheirDefinitions) {
  // A field defined nowhere passes, and so does any value in the solution. A global and a local
  // field of the wrong type give different messages, the local one naming the case as well. In the
  // last row size is fine and colour has two faults; the string comes first in the list, so the
  // type mismatch is reported and not the unknown symbol x.
  struct row {
    const char* what;
    std::vector<value> problem;
    std::vector<value> solution;
    std::string error;
  } rows[] = {
      {"symbol in a number field",
       {sym("size", "big")},
       {},
       "Error - Type mismatch error on field size\n"},
      {"the same in the solution", {numval("size")}, {sym("size", "big")}, ok},
      {"symbol outside the enumeration",
       {sym("colour", "pink")},
       {},
       "Error - Enumeration symbol pink not defined\n"},
      {"an abstraction name", {sym("colour", "warm")}, {}, ok},
      {"a field defined nowhere", {sym("nothing", "x"), numval("other")}, {}, ok},
      {"a local field", {sym("lcolour", "grey"), numval("lsize")}, {}, ok},
      {"a local symbol outside its enumeration",
       {sym("lcolour", "red")},
       {},
       "Error - Enumeration symbol red not defined\n"},
      {"a local field of the wrong type",
       {str("lsize", "x")},
       {},
       "Error - type mismatch on local field lsize\nin case c2\n"},
      {"the first fault in list order",
       {numval("size"), str("colour", "x"), sym("colour", "x")},
       {},
       "Error - Type mismatch error on field colour\n"},
  };
  for (const row& r : rows) {
    sample h;
    caseinst& c2 = h.addcase("c2", r.problem, r.solution);
    // Hands the local fields of c1 to c2, the case that carries the row's values. The local rows
    // therefore name c2, while c1 still passes with its single colour value.
    c2.localdefs = std::move(h.c1().localdefs);
    const auto [code, err] = h.run([&] { checkcasetypes(h.st); });
    EXPECT_EQ(err, r.error) << r.what;
    EXPECT_EQ(code, r.error.empty() ? -1 : 1) << r.what;
  }
}

// A local definition that shadows a global field decides the type check; the
// clash itself is reported by the local field check that follows.
TEST(CheckCaseTypes, ALocalDefinitionShadowsTheGlobalOne) {
  sample h;
  // A string in size would be a mismatch against the global number definition; it passes only
  // because the local string definition is consulted first.
  h.c1().problem = chain({str("size", "big")});
  h.c1().localdefs.push_back(def("size", STRINGTYPE));
  EXPECT_EQ(h.run([&] { checkcasetypes(h.st); }).first, -1);
  EXPECT_EQ(h.run([&] { checklocalfields(h.st); }).second,
            "Error - field size is a global field in case c1\n");
}

TEST(CheckCaseTypes, InternalErrorsOnEmptyLists) {
  sample h;
  // c1 has a problem value and passes, so the message comes from c2, whose problem list is empty.
  // The steps below build on each other: first the casebase is emptied, then the case definition.
  h.addcase("c2", {});
  EXPECT_EQ(h.run([&] { checkcasetypes(h.st); }),
            (std::pair<int, std::string>{1, "Huh? NULL field list!"}));
  h.st.kb.casebase.clear();
  EXPECT_EQ(h.run([&] { checkcasetypes(h.st); }).second, "Huh? NULL case list!");
  h.st.kb.casedef.clear();
  EXPECT_EQ(h.run([&] { checkenumerations(h.st); }).second, "Huh? NULL definition list!");
}

// ---------------------------------------------------------------------------
// Local field definitions: the four conditions are tried for one definition
// before the next definition is looked at.

TEST(CheckLocalFields, FirstDefinitionWithAnyFaultIsReported) {
  // The rows fix the order of the conditions within one definition: global clash, defined twice,
  // used in the solution, symbol repeated. In the third row the first a is already reported as
  // defined twice, although it is also used in the solution, so a definition is compared with
  // later ones too. Unlike a global enumeration, a local one may have a single symbol and may
  // contain its own field name. Names are compared with letter case, so Size does not clash with
  // size.
  struct ldef {
    std::string name;
    short type;
    std::vector<std::string> symbols;
  };
  struct row {
    const char* what;
    std::vector<ldef> locals;
    std::vector<value> solution;
    std::string error;
  } rows[] = {
      {"used in the solution before a later global clash",
       {ldef{"a", NUMBERTYPE, {}}, ldef{"size", NUMBERTYPE, {}}},
       {numval("a")},
       "Error - locally defined field a is used in solution in case c1\n"},
      {"global before twice",
       {ldef{"size", NUMBERTYPE, {}}, ldef{"size", STRINGTYPE, {}}},
       {},
       "Error - field size is a global field in case c1\n"},
      {"twice before used in the solution",
       {ldef{"a", NUMBERTYPE, {}}, ldef{"a", NUMBERTYPE, {}}},
       {numval("a")},
       "Error - field a is defined twice in case c1\n"},
      {"used in the solution before its symbols",
       {ldef{"e", SYMBOLTYPE, {"x", "x"}}},
       {numval("e")},
       "Error - locally defined field e is used in solution in case c1\n"},
      {"symbols twice",
       {ldef{"e", SYMBOLTYPE, {"x", "y", "x"}}, ldef{"size", NUMBERTYPE, {}}},
       {},
       "Error - symbol x is defined twice in case c1\n"},
      {"one symbol, and its own name, are allowed locally",
       {ldef{"e", SYMBOLTYPE, {"e"}}},
       {numval("size")},
       ok},
      {"letter case differs",
       {ldef{"Size", NUMBERTYPE, {}}, ldef{"size2", NUMBERTYPE, {}}},
       {numval("SIZE2")},
       ok},
  };
  for (const row& r : rows) {
    sample h;
    // Removes the sample's own local fields so that only the definitions of the row are checked.
    h.c1().localdefs.clear();
    for (const ldef& d : r.locals) h.c1().localdefs.push_back(def(d.name, d.type, d.symbols));
    h.c1().solution = chain(r.solution);
    const auto [code, err] = h.run([&] { checklocalfields(h.st); });
    EXPECT_EQ(err, r.error) << r.what;
    EXPECT_EQ(code, r.error.empty() ? -1 : 1) << r.what;
  }
}

// Many local definitions and solution values go through tables.
TEST(CheckLocalFields, LongListsFindTheSolutionUse) {
  sample h;
  // The definitions are lists and the solution values numbers, which does not matter here, because
  // this check matches names only.
  for (int i = 0; i < 40; ++i) h.c1().localdefs.push_back(def("l" + std::to_string(i), LISTTYPE));
  std::vector<value> solution;
  for (int i = 0; i < 40; ++i) solution.push_back(numval("s" + std::to_string(i)));
  // The clash is the last of 41 solution values and concerns a definition deep in the list, so a
  // lookup that covered only the start of either list would miss it.
  solution.push_back(numval("l30"));
  h.c1().solution = chain(solution);
  EXPECT_EQ(h.run([&] { checklocalfields(h.st); }).second,
            "Error - locally defined field l30 is used in solution in case c1\n");
}

TEST(CheckMultipleUses, ProblemAndSolutionAreSeparateAndProblemComesFirst) {
  sample h;
  // A field may occur once in the problem and once in the solution. Only a repeat within one of
  // the two lists is a fault.
  h.c1().problem = chain({numval("size"), sym("colour", "red")});
  h.c1().solution = chain({numval("size"), sym("colour", "red")});
  EXPECT_EQ(h.run([&] { checkmultipleuses(h.st); }).first, -1);
  // Both lists now contain a repeat, and x from the problem is reported. Once the problem is
  // reduced to a single x, the repeated a in the solution comes to light.
  h.c1().problem = chain({numval("x"), numval("y"), numval("x")});
  h.c1().solution = chain({numval("a"), numval("a")});
  EXPECT_EQ(h.run([&] { checkmultipleuses(h.st); }).second,
            "Error - field x used twice in case c1\n");
  h.c1().problem = chain({numval("x")});
  EXPECT_EQ(h.run([&] { checkmultipleuses(h.st); }).second,
            "Error - field a used twice in case c1\n");
}

// ---------------------------------------------------------------------------
// Enumerations

TEST(CheckEnumerations, MessagesInTheOrderOfTheSymbols) {
  // Each symbol is tested in turn against the field name and against the symbols after it. For
  // red, colour, red the first red already finds its twin, so the repeat is reported; for colour,
  // red, red the field name is met first. A list with one symbol fails for its length, and Colour
  // with a capital is not the field name.
  struct row {
    std::vector<std::string> symbols;
    std::string error;
  } rows[] = {
      {{"red"}, "Error - field colour enumeration list needs at least two values\n"},
      {{"red", "colour"}, "Error - fieldname colour in enumeration list\n"},
      {{"red", "blue", "red"}, "Error - enumeration list contains red defined twice\n"},
      {{"red", "colour", "red"}, "Error - enumeration list contains red defined twice\n"},
      {{"colour", "red", "red"}, "Error - fieldname colour in enumeration list\n"},
      {{"red", "Colour"}, ok},
      {{"red", "blue"}, ok},
  };
  for (const row& r : rows) {
    sample h;
    h.st.kb.casedef[0].symbols = r.symbols;
    // Both symbols also belong to colour; different fields may use the same symbols, so the
    // accepted rows pass with this field present.
    h.st.kb.casedef.push_back(def("shade", SYMBOLTYPE, {"red", "blue"}));  // may share symbols
    // This field has a fault of its own, a single symbol. The rows with an error show that the
    // fault in colour, defined earlier, is reported instead.
    h.st.kb.casedef.push_back(def("z", SYMBOLTYPE, {"z"}));                // comes later
    // Takes z away again for the accepted rows, which would otherwise fail on its enumeration.
    if (r.error.empty()) h.st.kb.casedef.pop_back();
    EXPECT_EQ(h.run([&] { checkenumerations(h.st); }).second, r.error) << r.symbols.size();
  }
}

// ---------------------------------------------------------------------------
// Index block and modification definitions

TEST(CheckIndexBlock, IndexedFieldsMustBeGlobalSymbolFields) {
  sample h;
  // Indexing the same field twice is accepted, unlike most other repeats tested here.
  for (const char* name : {"colour", "colour"}) h.st.kb.indexdefs.push_back({name, {}});
  EXPECT_EQ(h.run([&] { checkindexblock(h.st); }).first, -1);
  h.st.kb.indexdefs.push_back({"size", {}});
  h.st.kb.indexdefs.push_back({"lcolour", {}});
  EXPECT_EQ(h.run([&] { checkindexblock(h.st); }).second,
            "Error - Type mismatch error on field size\n");
  // The list is colour, colour, size, lcolour, so position 2 is size. Without it the check gets as
  // far as lcolour, which is defined only locally in c1 and so does not count as a field of the
  // case definition.
  h.st.kb.indexdefs.erase(h.st.kb.indexdefs.begin() + 2);
  EXPECT_EQ(h.run([&] { checkindexblock(h.st); }).second,
            "Error - Fieldname lcolour not defined in case definition\n");
}

TEST(CheckGlobalType, UndefinedAndMismatch) {
  sample h;
  // lsize is a local field of c1, so the global check treats it as undefined. Unlike the check of
  // case values, this one reports an undefined field instead of letting it pass.
  EXPECT_EQ(h.run([&] { checkglobaltype(h.st, "lsize", NUMBERTYPE); }).second,
            "Error - fieldname lsize not defined\n");
  EXPECT_EQ(h.run([&] { checkglobaltype(h.st, "owner", NUMBERTYPE); }).second,
            "Error - Type mismatch error on field owner\n");
  EXPECT_EQ(h.run([&] { checkglobaltype(h.st, "owner", STRINGTYPE); }).first, -1);
}

TEST(CheckModDefs, EachDefinitionInOrderThenTheAbstractionNames) {
  // Ranges need a declared number field but may repeat for the same field. Within an abstraction
  // list the values are taken in order: in colours, red, red the own name comes up first, while in
  // red, colours, red the first red already finds its repeat. Names of abstractions are compared
  // only after each definition has passed by itself, so a bad list or range further on is reported
  // before two definitions called hot.
  struct row {
    const char* what;
    std::vector<moddef> mods;
    std::string error;
  } rows[] = {
      {"range on an undeclared field",
       {similarrange("weight2", 0, 1)},
       "Error - Fieldname weight2 not defined in case definition\n"},
      {"range on a symbol field",
       {similarrange("colour", 0, 1)},
       "Error - Type mismatch error on field colour\n"},
      {"range on a number field, twice", {similarrange("size", 0, 1), similarrange("size", 2, 3)}, ok},
      {"own name in the list",
       {abstraction("colours", {"red", "colours"})},
       "Error - abstraction value colours included in similarity list\n"},
      {"own name before a repeat",
       {abstraction("colours", {"colours", "red", "red"})},
       "Error - abstraction value colours included in similarity list\n"},
      {"repeat before own name",
       {abstraction("colours", {"red", "colours", "red"})},
       "Error - similarity list contains red defined twice\n"},
      {"a later list's fault before the names",
       {abstraction("hot", {"red"}), abstraction("hot", {"x", "x"})},
       "Error - similarity list contains x defined twice\n"},
      {"a later range's fault before the names",
       {abstraction("hot", {"red"}), abstraction("hot", {"red"}), similarrange("owner", 0, 1)},
       "Error - Type mismatch error on field owner\n"},
      {"two abstractions of one name",
       {abstraction("hot", {"red"}), abstraction("hot", {"red"})},
       "Error - doubly defined abstraction symbol hot\n"},
      {"members need not be symbols of any field", {abstraction("hot", {"pink", "grey"})}, ok},
  };
  for (const row& r : rows) {
    sample h;
    // Replaces the sample's list, so the abstraction warm is gone and only the definitions of the
    // row count.
    h.st.kb.moddefs = r.mods;
    const auto [code, err] = h.run([&] { checkmoddefs(h.st); });
    EXPECT_EQ(err, r.error) << r.what;
    EXPECT_EQ(code, r.error.empty() ? -1 : 1) << r.what;
  }
}

// ---------------------------------------------------------------------------
// Rules

TEST(CheckTest, FormsAndTypes) {
  // A symbol test on a symbol field accepts the field's own symbols and abstraction names. A
  // string field accepts an abstraction name such as warm but no other identifier, and a number
  // field accepts neither. Undefined tests and comparisons pass whatever the type of the field,
  // and a field defined nowhere passes as well.
  struct row {
    const char* what;
    // A function that builds the tree on demand, because the rows are read as const and a
    // unique_ptr could not be moved out of them into the rule.
    std::function<std::unique_ptr<combnode>()> test;
    // Whether the rule is checked as a local rule of c1. If not, the local fields are unknown to
    // the check and pass as fields defined nowhere.
    bool local;
    std::string error;
  } rows[] = {
      {"symbol test", [] { return istest("colour", SYMBOLTYPE, "blue"); }, false, ok},
      {"symbol test with an abstraction", [] { return istest("colour", SYMBOLTYPE, "warm"); },
       false, ok},
      {"unknown symbol", [] { return istest("colour", SYMBOLTYPE, "purple"); }, false,
       "Error - Enumeration symbol purple not defined\n"},
      {"string field is an abstraction", [] { return istest("owner", SYMBOLTYPE, "warm"); }, false,
       ok},
      {"string field is another identifier", [] { return istest("owner", SYMBOLTYPE, "red"); },
       false, "Error - Type mismatch error on field owner\n"},
      {"number field is an abstraction", [] { return istest("size", SYMBOLTYPE, "warm"); }, false,
       "Error - Type mismatch error on field size\n"},
      {"string test on a symbol field", [] { return istest("colour", STRINGTYPE, "red"); }, false,
       "Error - Type mismatch error on field colour\n"},
      {"list test", [] { return istest("parts", LISTTYPE, ""); }, false, ok},
      {"list test on a string field", [] { return istest("owner", LISTTYPE, ""); }, false,
       "Error - Type mismatch error on field owner\n"},
      {"undefined test on any field", [] { return undeftest("size"); }, false, ok},
      {"comparison on a symbol field", [] { return numbertest("colour"); }, false, ok},
      {"field defined nowhere", [] { return istest("nothing", LISTTYPE, ""); }, false, ok},
      {"list access",
       [] {
         auto t = istest("colour", STRINGTYPE, "x");
         // The same string test on colour is a mismatch when it is applied to the field directly.
         // With onlist set, the type of the field is not held against it.
         t->test->onlist = 1;
         return t;
       },
       false, ok},
      {"local field of the wrong type", [] { return istest("lsize", SYMBOLTYPE, "big"); }, true,
       "Error - type mismatch on local field lsize\nin case c1\n"},
      {"local symbol", [] { return istest("lcolour", SYMBOLTYPE, "grey"); }, true, ok},
      {"local symbol outside its enumeration", [] { return istest("lcolour", SYMBOLTYPE, "red"); },
       true, "Error - Enumeration symbol red not defined\n"},
      {"local field in a global rule", [] { return istest("lsize", SYMBOLTYPE, "big"); }, false,
       ok},
      {"left operand first",
       [] {
         // Both operands are faulty. The message about size shows that the left one is checked
         // first and that the check goes down through the negation.
         return comb(COMB_OR, comb(COMB_NOT, istest("size", SYMBOLTYPE, "a")),
                     istest("colour", SYMBOLTYPE, "b"));
       },
       false, "Error - Type mismatch error on field size\n"},
      {"right operand too",
       [] {
         // The only fault is in the right operand of the inner node, so the check must descend
         // into both operands at each level to find it.
         return comb(COMB_AND, undeftest("size"),
                     comb(COMB_OR, undeftest("x"), istest("colour", SYMBOLTYPE, "b")));
       },
       false, "Error - Enumeration symbol b not defined\n"},
      {"unknown operator", [] { return comb(7, undeftest("size")); }, false,
       "Huh? - Unknown logical operator!\n"},
  };
  for (const row& r : rows) {
    sample h;
    std::vector<repairrule> rules;
    // The single action sets just a flag and has no field to check, so a message can come only
    // from the condition.
    rules.push_back(rule("r1", r.test(), actions(flagged(&replist::repair))));
    const auto [code, err] = h.run([&] { checkrules(h.st, rules, r.local ? &h.c1() : nullptr); });
    EXPECT_EQ(err, r.error) << r.what;
    EXPECT_EQ(code, r.error.empty() ? -1 : 1) << r.what;
  }
}

TEST(CheckAction, TypesSymbolsAndExtract) {
  // Assignments follow the type rules of the tests, while setting a field to undefined or changing
  // its weight passes for any type. An extract takes the target field, the abstraction and the
  // list field. With size as target and owner as source both fields are wrong, and the message
  // names owner, so the list is checked before the target.
  struct row {
    const char* what;
    std::function<replist()> action;
    bool local;
    std::string error;
  } rows[] = {
      {"symbol to a number field", [] { return change("size", SYMBOLTYPE, "big"); }, false,
       "Error - Type mismatch error on field size\n"},
      {"symbol to a local number field", [] { return change("lsize", SYMBOLTYPE, "big"); }, true,
       "Error - type mismatch on local field lsize\nin case c1\n"},
      {"unknown symbol", [] { return change("colour", SYMBOLTYPE, "purple"); }, false,
       "Error - Enumeration symbol purple not defined\n"},
      {"abstraction", [] { return change("colour", SYMBOLTYPE, "warm"); }, false, ok},
      {"string to a symbol field", [] { return change("colour", STRINGTYPE, "x"); }, false,
       "Error - Type mismatch error on field colour\n"},
      {"list to a list field", [] { return change("parts", LISTTYPE); }, false, ok},
      {"evaluate a symbol field", [] { return evaluate("colour"); }, false,
       "Error - Type mismatch error on field colour\n"},
      {"field defined nowhere", [] { return change("nothing", SYMBOLTYPE, "x"); }, false, ok},
      {"undefined", [] { return toundefined("colour"); }, false, ok},
      {"weight", [] { return chweight("colour"); }, false, ok},
      {"list access",
       [] {
         replist a = change("colour", SYMBOLTYPE, "purple");
         // Assigning purple to colour directly is an error, as an earlier row shows; the list form
         // is not held against the enumeration.
         a.onlist = 1;
         return a;
       },
       false, ok},
      {"extract without an abstraction, global rule",
       [] { return extract("colour", "red", "parts"); }, false,
       "\nError - Abstract value required in extract operation\n        Rule: r1\n"},
      {"extract without an abstraction, local rule",
       [] { return extract("colour", "red", "parts"); }, true,
       "\nError - Abstract value required in extract operation\n        Rule: r1\n"
       "        Case: c1\n"},
      {"extract from a field that is no list", [] { return extract("size", "warm", "owner"); },
       false, "Error - Type mismatch error on field owner\n"},
      {"extract into a field that is no symbol field",
       [] { return extract("size", "warm", "parts"); }, false,
       "Error - Type mismatch error on field size\n"},
      {"extract into a local field", [] { return extract("lsize", "warm", "parts"); }, true,
       "Error - type mismatch on local field lsize\nin case c1\n"},
      {"extract with undeclared fields", [] { return extract("a", "warm", "b"); }, false, ok},
  };
  for (const row& r : rows) {
    sample h;
    std::vector<repairrule> rules;
    // This rule and the flag action in front of the tested one are accepted, so the rows also show
    // that the check goes on to later rules and later actions, and that the extract message names
    // the rule at fault.
    rules.push_back(rule("r0", undeftest("size"), actions(flagged(&replist::reselect))));
    rules.push_back(rule("r1", undeftest("size"), actions(flagged(&replist::pr), r.action())));
    const auto [code, err] = h.run([&] { checkrules(h.st, rules, r.local ? &h.c1() : nullptr); });
    EXPECT_EQ(err, r.error) << r.what;
    EXPECT_EQ(code, r.error.empty() ? -1 : 1) << r.what;
  }
}

// Per rule: its name, then its condition, then its target fields, then each
// action; the next rule only after that.
TEST(CheckRules, OrderWithinAndAcrossRules) {
  // The bad condition and the bad action give the same text. Each row therefore pairs one of them
  // with a fault that has a different message, so that the text tells which check came first.
  auto badtest = [] { return istest("size", SYMBOLTYPE, "big"); };
  auto badaction = [] { return change("size", SYMBOLTYPE, "big"); };
  const std::string condition = "Error - Type mismatch error on field size\n";
  struct row {
    const char* what;
    // Rules own their condition trees and cannot be copied out of a const row, so each row builds
    // its rules when called.
    std::function<std::vector<repairrule>()> rules;
    std::string error;
  } rows[] = {
      {"a later pair of names after a bad condition",
       [&] {
         // The two rules named b would also be an error, but names are compared when a rule's turn
         // comes. Rule a is checked completely first, and its condition fails.
         std::vector<repairrule> v;
         v.push_back(rule("a", badtest(), actions(evaluate("size"))));
         v.push_back(rule("b", undeftest("x"), actions(evaluate("size"))));
         v.push_back(rule("b", undeftest("x"), actions(evaluate("size"))));
         return v;
       },
       condition},
      {"the name before the condition",
       [&] {
         // The first rule already finds the later one with the same name, before its own bad
         // condition is looked at.
         std::vector<repairrule> v;
         v.push_back(rule("a", badtest(), actions(evaluate("size"))));
         v.push_back(rule("a", undeftest("x"), actions(evaluate("size"))));
         return v;
       },
       "Error - two repair rules with the same name: a\n\n"},
      {"the condition before the target fields",
       [&] {
         std::vector<repairrule> v;
         v.push_back(rule("a", badtest(), actions(evaluate("size"), evaluate("size"))));
         return v;
       },
       condition},
      {"the target fields before the actions",
       [&] {
         // Both actions set size, and the first also has the wrong type. The repeated target is
         // found in a pass over all actions of the rule before any single action is checked.
         std::vector<repairrule> v;
         v.push_back(rule("a", undeftest("x"), actions(badaction(), evaluate("size"))));
         return v;
       },
       "\nError - Fieldname size used twice in repair rule\n"},
      {"an earlier rule's action before a later rule's condition",
       [&] {
         // Had all conditions been checked first, the message would be about the unknown symbol c
         // of the second rule.
         std::vector<repairrule> v;
         v.push_back(rule("a", undeftest("x"), actions(badaction())));
         v.push_back(rule("b", istest("colour", SYMBOLTYPE, "c"), actions(evaluate("size"))));
         return v;
       },
       condition},
  };
  for (const row& r : rows) {
    sample h;
    const std::vector<repairrule> rules = r.rules();
    EXPECT_EQ(h.run([&] { checkrules(h.st, rules, nullptr); }).second, r.error) << r.what;
  }
}

TEST(CheckLocalRules, EachCaseAgainstItsOwnDefinitionsNamesUniquePerBlock) {
  sample h;
  caseinst& c2 = h.addcase("c2", {numval("size")});
  // The name r occurs in c1, in c2 and in the global rules without a clash, because names must be
  // unique only within one block.
  h.c1().localrules.push_back(rule("r", istest("lcolour", SYMBOLTYPE, "pink"), {}));
  c2.localrules.push_back(rule("r", undeftest("x"), {}));
  h.st.kb.repairrules.push_back(rule("r", undeftest("x"), {}));
  EXPECT_EQ(h.run([&] { checklocalrules(h.st); }).first, -1);
  // In c2 lcolour is defined nowhere and passes; a local field of c1 is
  // not visible there.
  c2.localrules.push_back(rule("s", istest("lcolour", SYMBOLTYPE, "red"), {}));
  EXPECT_EQ(h.run([&] { checklocalrules(h.st); }).first, -1);
  // The same rule that passed in c2 fails here, since c1 defines lcolour with pink and grey only.
  h.c1().localrules.push_back(rule("s", istest("lcolour", SYMBOLTYPE, "red"), {}));
  EXPECT_EQ(h.run([&] { checklocalrules(h.st); }).second,
            "Error - Enumeration symbol red not defined\n");
}

TEST(CheckReselect, FirstPreprocessingRuleWithAReselect) {
  sample h;
  auto& rules = h.st.kb.preprocessrules;
  // A repair action is allowed in a preprocessing rule; only reselect is refused.
  rules.push_back(rule("p1", undeftest("x"), actions(flagged(&replist::repair))));
  EXPECT_EQ(h.run([&] { checkreselect(h.st); }).first, -1);
  rules.push_back(
      rule("p2", undeftest("x"), actions(flagged(&replist::pr), flagged(&replist::reselect))));
  // A second offender, so the expected message shows that the check stops at the first, p2, where
  // the reselect is not even the first action.
  rules.push_back(rule("p3", undeftest("x"), actions(flagged(&replist::reselect))));
  // Reselect is legitimate in a repair rule, and this one plays no part in the message.
  h.st.kb.repairrules.push_back(rule("g", undeftest("x"), actions(flagged(&replist::reselect))));
  EXPECT_EQ(
      h.run([&] { checkreselect(h.st); }),
      (std::pair<int, std::string>{1, "\nError - preprocessing rule p2 contains reselect\n"}));
}

}  // namespace
}  // namespace veltran::testing
