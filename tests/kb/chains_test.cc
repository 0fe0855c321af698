#include "kb/chains.h"

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace veltran {
namespace {

using testing::harness;

TEST(Chains, FindPrependRemove) {
  poolptr<fieldval> chain;
  EXPECT_EQ(findfieldval("x", chain.get()), nullptr);
  prependvalue("x", NUMBERTYPE, chain)->setnumber(1);
  prependvalue("y", NUMBERTYPE, chain)->setnumber(2);
  prependvalue("x", NUMBERTYPE, chain)->setnumber(3);
  EXPECT_EQ(chain->name, "x");
  EXPECT_EQ(findfieldval("x", chain.get())->number(), 3);  // the first of two
  removefieldval("absent", chain);
  EXPECT_EQ(listlength(nullptr), 0);
  removefieldval("x", chain);
  EXPECT_EQ(findfieldval("x", chain.get())->number(), 1);
  EXPECT_EQ(chain->name, "y");
}

TEST(Chains, DeletefieldOnAnAbsentNameEndsTheProgram) {
  harness h;
  poolptr<fieldval> chain = newnumberval("x", 1);
  EXPECT_EQ(h.ends([&] { deletefield(h.st, "nope", chain); }), 1);
  EXPECT_EQ(h.err.str(), "Huh? - fieldname nope not found in deletefield()\n");
  EXPECT_EQ(h.ends([&] { deletefield(h.st, "x", chain); }), -1);
  EXPECT_EQ(chain, nullptr);
}

TEST(Chains, CopycaseIsDeep) {
  harness h;
  auto c = newcaseinst("c");
  auto nested = newlistitem(newsymbolitem("inner"));
  nested->next = newlistitem(nullptr);
  c->problem = newlistval("parts", std::move(nested));
  c->solution = newstringval("advice", "rest");
  c->localdefs.push_back(fielddef{});
  auto copy = copycase(h.st, *c);
  EXPECT_EQ(copy->name, "c");
  EXPECT_TRUE(copy->localdefs.empty());
  copy->problem->list()->list()->setsymbol("changed");
  copy->solution->setstring("changed");
  EXPECT_EQ(c->problem->list()->list()->text(), "inner");
  EXPECT_EQ(c->solution->text(), "rest");
  // A nested empty list stays a list item with no items.
  EXPECT_EQ(copy->problem->list()->next->type(), LISTTYPE);
  EXPECT_EQ(copy->problem->list()->next->list(), nullptr);
  copy.reset();
  EXPECT_EQ(c->problem->list()->list()->text(), "inner");
}

TEST(Chains, CopyOfAnUnknownTypeEndsTheProgram) {
  harness h;
  auto v = newnumberval("x", 1);
  v->settype(9);
  EXPECT_EQ(h.ends([&] { copylist(h.st, v.get()); }), 1);
  EXPECT_EQ(h.err.str(), "\nHuh? - Unknown type doing copylist()\n");
}

TEST(Chains, DeepAndLongListsCopyWithoutRecursion) {
  std::unique_ptr<listitem> deep;
  for (int i = 0; i < 100000; ++i) deep = newlistitem(std::move(deep));
  auto copy = copyitems(deep.get());
  int depth = 0;
  for (const listitem* i = copy.get(); i; i = i->list()) ++depth;
  EXPECT_EQ(depth, 100000);
}

}  // namespace
}  // namespace veltran
