// Owning links between pooled records: a link handed from one chain to
// another keeps its records, no record is owned twice, and chains of any
// length or nesting depth are freed without deepening the call stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "kb/records.h"

namespace veltran {
namespace {

poolptr<listitem> numbers(int from, int to) {
  poolptr<listitem> head;
  poolptr<listitem>* link = &head;
  for (int i = from; i < to; ++i) {
    *link = newnumberitem(static_cast<float>(i));
    link = &(*link)->next;
  }
  return head;
}

std::vector<float> contents(const listitem* item) {
  std::vector<float> out;
  for (; item; item = item->next.get()) out.push_back(item->number());
  return out;
}

std::vector<const void*> addresses(const listitem* item) {
  std::vector<const void*> out;
  for (; item; item = item->next.get()) out.push_back(item);
  return out;
}

TEST(Links, ALinkHandedBetweenChainsKeepsItsRecordsAndOwnsThemOnce) {
  poolptr<listitem> a = numbers(0, 10);
  poolptr<listitem> b = numbers(100, 103);
  listitem* fifth = a.get();
  for (int i = 0; i < 4; ++i) fifth = fifth->next.get();

  // The tail of one chain moved to the end of the other.
  *chainend(b) = std::move(fifth->next);
  EXPECT_EQ(fifth->next, nullptr);
  EXPECT_EQ(contents(a.get()), (std::vector<float>{0, 1, 2, 3, 4}));
  EXPECT_EQ(contents(b.get()), (std::vector<float>{100, 101, 102, 5, 6, 7, 8, 9}));

  // Through a std::unique_ptr and back, the record stays the same one.
  listitem* second = b->next.get();
  std::unique_ptr<listitem> held = std::move(b->next);
  EXPECT_EQ(held.get(), second);
  EXPECT_EQ(b->next, nullptr);
  b->next = std::move(held);
  EXPECT_EQ(b->next.get(), second);
  EXPECT_EQ(held, nullptr);

  // A whole chain nested into an item of another, and a value's list swapped
  // with it.
  auto value = newlistval("parts", numbers(200, 202));
  a->setlist(value->takelist());
  EXPECT_EQ(value->list(), nullptr);
  value->listlink().swap(a->next);
  EXPECT_EQ(contents(a->list()), (std::vector<float>{200, 201}));
  EXPECT_EQ(contents(value->list()), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(contents(a.get()), (std::vector<float>{0}));

  // Freeing one chain gives back its own records only: new records never
  // take the place of one that another chain still holds.
  const std::vector<const void*> kept = addresses(b.get());
  a.reset();
  value.reset();
  std::vector<poolptr<listitem>> fresh;
  for (int i = 0; i < 50; ++i) fresh.emplace_back(newnumberitem(-1.0f));
  const std::set<const void*> held_by_b(kept.begin(), kept.end());
  for (const auto& item : fresh) EXPECT_EQ(held_by_b.count(item.get()), 0u);
  EXPECT_EQ(contents(b.get()), (std::vector<float>{100, 101, 102, 5, 6, 7, 8, 9}));
}

TEST(Links, AResetLinkFreesWhatItHeldAndTakesTheNewRecord) {
  poolptr<fieldval> chain = newnumberval("a", 1);
  chain->next = newnumberval("b", 2);
  chain->next->next = newnumberval("c", 3);
  fieldval* replacement = newsymbolval("d", "pump").release();
  chain->next.reset(replacement);  // frees b and c
  EXPECT_EQ(chain->next.get(), replacement);
  EXPECT_EQ(chain->next->text(), "pump");
  EXPECT_EQ(chain->next->next, nullptr);
  fieldval* last = chain->next.release();
  EXPECT_EQ(chain->next, nullptr);
  delete last;
  chain = nullptr;
  EXPECT_FALSE(chain);
}

// Runs the work on a thread with a small stack (256 KiB), so that a freeing
// that recursed once per record would overflow it.
void onsmallstack(const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  auto run = [](void* w) -> void* {
    (*static_cast<const std::function<void()>*>(w))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(Links, ChainsOfAMillionRecordsAreFreedWithoutRecursion) {
  constexpr int N = 1000000;
  auto values = newcaseinst("long");
  {
    poolptr<fieldval>* link = &values->problem;
    for (int i = 0; i < N; ++i) {
      *link = newnumberval("x", static_cast<float>(i));
      link = &(*link)->next;
    }
  }
  poolptr<listitem> longlist = numbers(0, N);
  // A million lists, each nested in the one before, each with a sibling.
  poolptr<listitem> deep = newlistitem(nullptr);
  {
    listitem* inner = deep.get();
    for (int i = 0; i < N; ++i) {
      inner->next = newsymbolitem("sibling");
      inner->setlist(newlistitem(nullptr));
      inner = inner->list();
    }
  }
  // The same freed by a value of list type that holds it.
  auto holder = newlistval("nested", nullptr);
  {
    listitem* inner = nullptr;
    for (int i = 0; i < N; ++i) {
      auto item = newlistitem(nullptr);
      listitem* made = item.get();
      if (inner) inner->setlist(std::move(item));
      else holder->setlist(std::move(item));
      inner = made;
    }
  }
  onsmallstack([&] {
    values.reset();
    longlist.reset();
    deep.reset();
    holder.reset();
  });
  EXPECT_EQ(values, nullptr);
  EXPECT_EQ(longlist, nullptr);
  EXPECT_EQ(deep, nullptr);
  EXPECT_EQ(holder, nullptr);
}

// A value holds one of a text, a number and a list in one word: each setter
// sets the type with the content, a list the value had is freed (the
// AddressSanitizer build sees a list left behind), and what the value does
// not hold reads as empty.
TEST(Links, AValueHoldsWhatItsTypeSaysAndNothingElse) {
  struct step {
    const char* what;
    std::function<void(fieldval&)> set;
    short type;
    const char* text;
    float number;
    std::vector<float> list;
  };
  const std::vector<step> steps{
      {"a list", [](fieldval& v) { v.setlist(numbers(1, 4)); }, LISTTYPE, "", 0, {1, 2, 3}},
      {"a string over the list", [](fieldval& v) { v.setstring("pump"); }, STRINGTYPE, "pump", 0, {}},
      {"a symbol", [](fieldval& v) { v.setsymbol("red"); }, SYMBOLTYPE, "red", 0, {}},
      {"a number", [](fieldval& v) { v.setnumber(2.5f); }, NUMBERTYPE, "", 2.5f, {}},
      {"another list", [](fieldval& v) { v.setlist(numbers(7, 9)); }, LISTTYPE, "", 0, {7, 8}},
      {"a list over the list", [](fieldval& v) { v.setlist(numbers(5, 6)); }, LISTTYPE, "", 0, {5}},
      {"the type alone", [](fieldval& v) { v.settype(NUMBERTYPE); }, NUMBERTYPE, "", 0, {}},
      {"an empty list", [](fieldval& v) { v.settype(LISTTYPE); }, LISTTYPE, "", 0, {}},
      {"an item appended in place",
       [](fieldval& v) { *chainend(v.listlink()) = newnumberitem(4); }, LISTTYPE, "", 0, {4}},
      {"the list taken", [](fieldval& v) { poolptr<listitem> gone = v.takelist(); }, LISTTYPE, "", 0, {}},
      {"an unknown type over a text",
       [](fieldval& v) {
         v.setstring("x");
         v.settype(9);
       },
       9, "", 0, {}},
  };
  fieldval v;
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    s.set(v);
    EXPECT_EQ(v.type(), s.type);
    EXPECT_EQ(v.text().str(), s.text);
    EXPECT_EQ(v.number(), s.number);
    EXPECT_EQ(contents(v.list()), s.list);
  }
  // A copy of the scalar keeps the type and the content; of a list, the type.
  fieldval a, b;
  for (auto set : std::vector<std::function<void(fieldval&)>>{
           [](fieldval& x) { x.setsymbol("warm"); }, [](fieldval& x) { x.setnumber(-0.0f); },
           [](fieldval& x) { x.setlist(numbers(1, 3)); }}) {
    set(a);
    b.setlist(numbers(9, 12));
    b.setscalar(a);
    EXPECT_EQ(b.type(), a.type());
    EXPECT_EQ(b.text(), a.text());
    EXPECT_EQ(std::signbit(b.number()), std::signbit(a.number()));
    EXPECT_EQ(b.list(), nullptr);
  }
}

TEST(Links, ACaseHoldsLocalDefinitionsAndRulesOnlyWhenItHasThem) {
  auto c = newcaseinst("c");
  EXPECT_TRUE(c->localdefs.empty());
  EXPECT_EQ(c->localdefs.size(), 0u);
  EXPECT_EQ(c->localdefs.begin(), c->localdefs.end());
  const std::vector<fielddef>& none = c->localdefs;
  EXPECT_TRUE(none.empty());

  fielddef depth;
  depth.name = "depth";
  c->localdefs.push_back(std::move(depth));
  c->localdefs.edit().emplace_back().name = "width";
  repairrule r;
  r.name = "lift";
  c->localrules.push_back(std::move(r));
  ASSERT_EQ(c->localdefs.size(), 2u);
  EXPECT_EQ(c->localdefs[0].name, "depth");
  std::vector<std::string> names;
  for (const fielddef& d : c->localdefs) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"depth", "width"}));
  const std::vector<fielddef>& seen = c->localdefs;
  EXPECT_EQ(&seen[1], &c->localdefs[1]);
  ASSERT_EQ(c->localrules.size(), 1u);
  EXPECT_EQ(c->localrules[0].name, "lift");

  // A case moved keeps them; the one moved from has none.
  caseinst moved = std::move(*c);
  EXPECT_TRUE(c->localdefs.empty());
  EXPECT_EQ(moved.localdefs.size(), 2u);
  moved.localdefs.clear();
  EXPECT_TRUE(moved.localdefs.empty());
  EXPECT_EQ(moved.localrules.size(), 1u);
}

}  // namespace
}  // namespace veltran
