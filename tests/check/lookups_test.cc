/*
 * Checks the small lookups that the other checks rest on: finding a field's definition or symbols,
 * finding a value in a chain, telling abstractions from ranges, and accepting or refusing a type
 * or symbol for a field. The plain lookups are called directly and compared by their results. The
 * two that can end the program run inside the harness, where code -1 with no text means accepted
 * and code 1 comes with a message. Their tables of cases run against a global definition and a
 * case whose local definitions differ from it.
 */
#include "check/lookups.h"

#include <gtest/gtest.h>

#include "support/builders.h"

namespace veltran::testing {
namespace {

TEST(FindFieldDef, FirstDefinitionOfTheNameCaseSensitive) {
  std::vector<fielddef> defs;
  defs.push_back(def("size", NUMBERTYPE));
  defs.push_back(def("Colour", STRINGTYPE));
  defs.push_back(def("colour", SYMBOLTYPE, {"red", "blue"}));
  defs.push_back(def("colour", LISTTYPE));
  // The lookup is called through a const and a plain list. Comparing addresses shows which entry
  // was found: defs[2] and not the later colour in defs[3]. The prefix "colo" finds nothing, so
  // whole names are compared.
  const std::vector<fielddef>& cdefs = defs;
  EXPECT_EQ(findfielddef("colour", cdefs), &defs[2]);
  EXPECT_EQ(findfielddef("Colour", defs), &defs[1]);
  EXPECT_EQ(findfielddef("COLOUR", cdefs), nullptr);
  EXPECT_EQ(findfielddef("colo", cdefs), nullptr);
}

// The search stops at the first x, a string field, and does not go on to the second x, which has
// symbols. The result is null and not an empty list, the same as for the undefined z.
TEST(FindSymbols, NoneWhenTheFirstDefinitionHasNoSymbols) {
  std::vector<fielddef> defs;
  defs.push_back(def("x", STRINGTYPE));
  defs.push_back(def("x", SYMBOLTYPE, {"a", "b"}));
  defs.push_back(def("y", SYMBOLTYPE, {"c", "d"}));
  EXPECT_EQ(findsymbols("x", defs), nullptr);
  ASSERT_NE(findsymbols("y", defs), nullptr);
  EXPECT_EQ(*findsymbols("y", defs), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(findsymbols("z", defs), nullptr);
  EXPECT_EQ(symbolcount(defs[2].symbols), 2);
  EXPECT_EQ(symbolcount({}), 0);
}

// "x" is the text of the first value and "a" is also the text of the last, so a lookup that
// compared texts as well as names would fail here. A null chain counts as having no values.
TEST(HasFieldValue, LooksAtTheWholeChain) {
  auto values = chain({sym("a", "x"), numval("b"), str("c", "a")});
  EXPECT_EQ(hasfieldvalue("c", values.get()), 1);
  EXPECT_EQ(hasfieldvalue("x", values.get()), 0);
  EXPECT_EQ(hasfieldvalue("a", nullptr), 0);
}

// Few definitions are scanned, many go through a table kept in the state;
// both must give the same answers, also after the list has grown.
TEST(IsAbstraction, RangesNeverMatchForShortAndLongLists) {
  // With no fillers the list holds two definitions, with 40 it holds 42, which is meant to reach
  // both ways of searching.
  for (const int fillers : {0, 40}) {
    kbharness h;
    auto& mods = h.st.kb.moddefs;
    mods.push_back(similarrange("warm", 0, 1));  // a range's field name is no abstraction
    for (int i = 0; i < fillers; ++i) mods.push_back(abstraction("a" + std::to_string(i), {"x"}));
    mods.push_back(abstraction("cool", {"blue"}));
    EXPECT_TRUE(isabstraction(h.st, "cool")) << fillers;
    EXPECT_FALSE(isabstraction(h.st, "warm")) << fillers;
    EXPECT_FALSE(isabstraction(h.st, "Cool")) << fillers;
    EXPECT_FALSE(isabstraction(h.st, "")) << fillers;  // a range's empty absname
    // Added after the lookups above have already been answered, so a table kept from them lacks
    // this name and must not be used as it stands. The range called warm still comes first in the
    // list and must not hide the abstraction.
    mods.push_back(abstraction("warm", {"red"}));
    EXPECT_TRUE(isabstraction(h.st, "warm")) << fillers;
  }
}

// withcase says whether the case with its local definitions is handed to the check; without it
// only the global definition of size can be seen.
struct typecase {
  const char* what;
  short expected;
  const char* field;
  bool withcase;
  const char* error;  // empty: accepted
};

TEST(CheckFieldType, LocalDefinitionFirstThenGlobalElseAccepted) {
  const typecase cases[] = {
      {"global match", NUMBERTYPE, "size", false, ""},
      {"global mismatch", SYMBOLTYPE, "size", false, "Error - Type mismatch error on field size\n"},
      {"local shadows global", STRINGTYPE, "size", true, ""},
      {"local mismatch", NUMBERTYPE, "size", true,
       "Error - type mismatch on local field size\nin case c1\n"},
      {"local only, no case given", LISTTYPE, "extra", false, ""},
      {"local only", STRINGTYPE, "extra", true,
       "Error - type mismatch on local field extra\nin case c1\n"},
      {"defined nowhere", LISTTYPE, "nothing", true, ""},
  };
  for (const typecase& t : cases) {
    kbharness h;
    // The global size is a number and the local one a string, so the same field accepts opposite
    // types depending on whether the case is passed.
    h.st.kb.casedef.push_back(def("size", NUMBERTYPE));
    caseinst& c = h.addcase("c1", {numval("size")});
    c.localdefs.push_back(def("size", STRINGTYPE));
    c.localdefs.push_back(def("extra", LISTTYPE));
    const auto [code, err] =
        h.run([&] { checkfieldtype(h.st, t.expected, t.field, t.withcase ? &c : nullptr); });
    EXPECT_EQ(code, *t.error ? 1 : -1) << t.what;
    EXPECT_EQ(err, t.error) << t.what;
  }
}

// The rows follow the order of the search: an abstraction is accepted for a field that does not
// list it, then the local symbols decide, then the global ones. With no list found, any symbol
// passes.
TEST(CheckSymbol, AbstractionsLocalSymbolsAndTheGlobalFallback) {
  struct symcase {
    const char* field;
    const char* symbol;
    bool withcase;
    bool accepted;
  } cases[] = {
      {"colour", "red", false, true},
      {"colour", "pink", false, false},
      {"colour", "warm", false, true},  // an abstraction, not a symbol of the field
      {"colour", "pink", true, true},   // the local enumeration comes first
      {"colour", "red", true, false},
      {"shade", "red", true, true},  // the local field has no symbols: global list
      {"shade", "pink", true, false},
      {"nowhere", "pink", true, true},  // no symbol list at all
      {"size", "pink", false, true},    // not a symbol field
  };
  for (const symcase& t : cases) {
    kbharness h;
    h.st.kb.casedef.push_back(def("colour", SYMBOLTYPE, {"red", "blue"}));
    h.st.kb.casedef.push_back(def("shade", SYMBOLTYPE, {"red", "blue"}));
    h.st.kb.casedef.push_back(def("size", NUMBERTYPE));
    h.st.kb.moddefs.push_back(abstraction("warm", {"red"}));
    caseinst& c = h.addcase("c1", {sym("colour", "pink")});
    // Replaces the global list and does not add to it: with the case given, pink is accepted and
    // red, which is only in the global list, is refused.
    c.localdefs.push_back(def("colour", SYMBOLTYPE, {"pink", "grey"}));
    // A local definition without symbols does not end the search. For shade the global red and
    // blue still apply, so red passes and pink is refused even with the case given.
    c.localdefs.push_back(def("shade", STRINGTYPE));
    const auto [code, err] =
        h.run([&] { checksymbol(h.st, t.field, t.symbol, t.withcase ? &c : nullptr); });
    // The message names the symbol and not the field, so the row's field and withcase are printed
    // on a mismatch to tell the rows apart.
    const std::string expected =
        t.accepted ? "" : std::string("Error - Enumeration symbol ") + t.symbol + " not defined\n";
    EXPECT_EQ(err, expected) << t.field << " " << t.symbol << " " << t.withcase;
    EXPECT_EQ(code, t.accepted ? -1 : 1);
  }
}

}  // namespace
}  // namespace veltran::testing
