/*
 * Compares the printer's output with the text expected for cases, values, numbers and lists. The
 * tests build records by hand, print them through a harness and read its out stream, emptying it
 * where a later check must see new text only. The flag st.io.listexpansion chooses between
 * bracketed case-file syntax and running text, in which a symbol that names a field gives way to
 * that field's value.
 */
#include "print/printer.h"

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace veltran {
namespace {

using testing::harness;

// Joins single items into one chain in the order given; no parts give null. link is the slot the
// next item goes into. Each part must be non-null, since its next is taken at once, and must have
// no successor of its own, which the following part would replace.
std::unique_ptr<listitem> items(std::vector<std::unique_ptr<listitem>> parts) {
  poolptr<listitem> head;
  poolptr<listitem>* link = &head;
  for (auto& p : parts) {
    *link = std::move(p);
    link = &(*link)->next;
  }
  return head;
}

std::unique_ptr<caseinst> examplecase() {
  auto c = newcaseinst("c1");
  c->problem = newnumberval("size", 3);
  c->problem->next = newsymbolval("colour", "red");
  c->problem->next->next = newstringval("notes", "big");
  std::vector<std::unique_ptr<listitem>> sub;
  sub.push_back(newnumberitem(1));
  sub.push_back(newnumberitem(-2));
  std::vector<std::unique_ptr<listitem>> parts;
  parts.push_back(newsymbolitem("wheel"));
  parts.push_back(newstringitem("spare tyre"));
  parts.push_back(newlistitem(items(std::move(sub))));
  c->solution = newlistval("parts", items(std::move(parts)));
  return c;
}

TEST(Printer, CaseInCaseFileSyntax) {
  harness h;
  auto c = examplecase();
  printcase(h.st, c.get());
  EXPECT_EQ(h.out.str(),
            "\n\ncase instance c1 is\n\n"
            "\tsize = 3.00000;\n"
            "\tcolour = red;\n"
            "\tnotes = 'big';\n"
            "\nsolution is\n\n"
            "\tparts = [ wheel 'spare tyre' [ 1.00000 -2.00000 ] ];\n"
            "\nend;\n");
}

TEST(Printer, NoCase) {
  harness h;
  printcase(h.st, nullptr);
  EXPECT_EQ(h.out.str(), "No cases!\n");
}

TEST(Printer, Numbers) {
  struct row {
    float number;
    const char* text;
  };
  // The float nearest to 1234.567891 is 1234.56787109375, hence the last digits. 0.000004 is less
  // than half a unit of the fifth decimal and rounds to zero.
  for (const row& r : {row{3, "3.00000"}, row{-0.5f, "-0.50000"}, row{1234.567891f, "1234.56787"},
                       row{0.000004f, "0.00000"}})
    EXPECT_EQ(numbertext(r.number), r.text) << r.text;
}

TEST(Printer, EmptyListBothModes) {
  harness h;
  auto v = newlistval("x", nullptr);
  printvalue(h.st, *v, nullptr);
  EXPECT_EQ(h.out.str(), "[  ]");
  h.out.str("");
  h.st.io.listexpansion = 1;
  printvalue(h.st, *v, nullptr);
  EXPECT_EQ(h.out.str(), "\n");
}

TEST(Printer, ExpansionReplacesSymbolsProblemFirst) {
  harness h;
  auto c = newcaseinst("c");
  c->problem = newnumberval("width", 2);
  c->problem->next = newstringval("label", "box");
  c->solution = newnumberval("width", 99);
  std::vector<std::unique_ptr<listitem>> parts;
  parts.push_back(newstringitem("Size of"));
  parts.push_back(newsymbolitem("width"));
  parts.push_back(newsymbolitem("label"));
  parts.push_back(newsymbolitem("unknown"));
  auto list = items(std::move(parts));
  printtext(h.st, list.get(), c.get());
  EXPECT_EQ(h.out.str(), "\nSize of 2.00000 box unknown");
  // printtext() expands even with the flag at 0 and leaves the flag as it found it, here 0 and
  // further down 1.
  EXPECT_EQ(h.st.io.listexpansion, 0);

  // A string value stays quoted on its value line even with expansion on;
  // inside a list it is not.
  h.out.str("");
  h.st.io.listexpansion = 1;
  printtext(h.st, list.get(), c.get());
  EXPECT_EQ(h.st.io.listexpansion, 1);
  h.out.str("");
  printcase(h.st, c.get());
  EXPECT_NE(h.out.str().find("\tlabel = 'box';\n"), std::string::npos);
}

// A field can be reached again through its own list, so a name whose expansion is under way is
// printed as it stands; otherwise a, b, a would go on without end.
TEST(Printer, ExpansionOfAListThatNamesItsOwnField) {
  harness h;
  auto c = newcaseinst("c");
  std::vector<std::unique_ptr<listitem>> a;
  a.push_back(newsymbolitem("b"));
  a.push_back(newsymbolitem("a"));
  std::vector<std::unique_ptr<listitem>> b;
  b.push_back(newsymbolitem("a"));
  c->problem = newlistval("a", items(std::move(a)));
  c->problem->next = newlistval("b", items(std::move(b)));
  h.st.io.listexpansion = 1;
  printcase(h.st, c.get());
  // a = [b a]: b expands to its list [a], whose a is being expanded already.
  EXPECT_NE(h.out.str().find("\ta = \n\na a;\n"), std::string::npos) << h.out.str();
}

TEST(Printer, DeeplyNestedListIsFreedWithoutRecursion) {
  std::unique_ptr<listitem> list;
  // Nested through list here, chained through next below. Freeing that recursed once per record
  // could exhaust the stack and crash, so reaching SUCCEED() is the check.
  for (int i = 0; i < 200000; ++i) list = newlistitem(std::move(list));
  list.reset();
  std::unique_ptr<listitem> flat;
  for (int i = 0; i < 1000000; ++i) {
    auto item = newnumberitem(1);
    item->next = std::move(flat);
    flat = std::move(item);
  }
  flat.reset();
  SUCCEED();
}

}  // namespace
}  // namespace veltran
