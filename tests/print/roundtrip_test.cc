// Cases printed with list expansion off are case-file text: reading them
// back gives the same names and values (numbers to five decimals).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <type_traits>

#include "print/printer.h"
#include "reader/reader.h"
#include "support/fixture.h"

namespace veltran {
namespace {

using testing::harness;

// Makes random values within what case-file text can carry. The seed is fixed, so a failing run
// can be repeated; adding or reordering a draw changes the ones that follow.
struct generator {
  std::mt19937 random{20261222};

  // Gives 0 to n - 1, so n must be at least 1.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

  std::string identifier() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const char rest[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    for (;;) {
      std::string name(1, letters[below(52)]);
      // About half the names have 1 to 8 characters, the rest 1 to 50, the first letter included.
      const int length = below(below(2) ? 8 : 50);
      for (int i = 0; i < length; ++i) name += rest[below(63)];
      // A keyword would not be read back as a name, so another one is drawn.
      if (!iskeyword(name)) return name;
    }
  }

  std::string text() {
    std::string s;
    const int length = below(51);
    for (int i = 0; i < length; ++i) {
      char c = static_cast<char>(32 + below(95));
      // A single quote would end the string early in the file.
      if (c == '\'') c = '"';
      s += c;
    }
    return s;
  }

  // Mixes whole numbers, thousandths, large values that a float holds only coarsely, and small
  // fractions for which rounding to five decimals matters most.
  float number() {
    switch (below(4)) {
      case 0:
        return static_cast<float>(below(2000) - 1000);
      case 1:
        return static_cast<float>(below(2000000) - 1000000) / 1000.0f;
      case 2:
        return std::uniform_real_distribution<float>(-1e6f, 1e6f)(random);
      default:
        return std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
    }
  }

  std::unique_ptr<listitem> items(int depth) {
    poolptr<listitem> head;
    poolptr<listitem>* link = &head;
    const int count = below(5);
    for (int i = 0; i < count; ++i) {
      // From depth 4 on the list case is not drawn, so lists nest at most five deep, counting the
      // outermost at depth 0.
      switch (below(depth > 3 ? 3 : 4)) {
        case 0: *link = newsymbolitem(identifier()); break;
        case 1: *link = newstringitem(text()); break;
        case 2: *link = newnumberitem(number()); break;
        default: *link = newlistitem(items(depth + 1));
      }
      link = &(*link)->next;
    }
    return head;
  }

  std::unique_ptr<fieldval> values() {
    poolptr<fieldval> head;
    poolptr<fieldval>* link = &head;
    const int count = 1 + below(6);
    for (int i = 0; i < count; ++i) {
      const std::string field = identifier();
      switch (below(4)) {
        case 0: *link = newsymbolval(field, identifier()); break;
        case 1: *link = newstringval(field, text()); break;
        case 2: *link = newnumberval(field, number()); break;
        default: *link = newlistval(field, items(0));
      }
      link = &(*link)->next;
    }
    return head;
  }
};

void expectsamenumber(float read, float written) {
  // Half a unit of the fifth decimal for the printing, plus a relative share for float precision:
  // for 1000000 the tolerance is about 0.2.
  EXPECT_NEAR(read, written, 0.5e-5 + std::fabs(written) * 2e-7) << written;
}

// Values and list items hold a value in the same fields; a chain of either
// is compared element by element, nested lists included.
template <typename Record>
void expectsamechain(const Record* read, const Record* written) {
  for (; read && written; read = read->next.get(), written = written->next.get()) {
    if constexpr (std::is_same_v<Record, fieldval>) {
      EXPECT_EQ(read->name, written->name);
    }
    ASSERT_EQ(read->type(), written->type());
    if (written->type() == NUMBERTYPE)
      expectsamenumber(read->number(), written->number());
    else if (written->type() == LISTTYPE)
      expectsamechain(read->list(), written->list());
    else
      EXPECT_EQ(read->text(), written->text());
  }
  EXPECT_EQ(read == nullptr, written == nullptr);
}

TEST(RoundTrip, PrintedCasesReadBackAsTheSameValues) {
  generator g;
  std::vector<std::unique_ptr<caseinst>> cases;
  harness writer;
  std::ostringstream file;
  file << "case definition is field k type is (a, b); end;\n"
          "index definition is index on k; end;\n";
  // With casestream set, printcase() writes there, after the definitions already in the file.
  writer.st.io.casestream = &file;
  for (int i = 0; i < 300; ++i) {
    // The running number keeps the case names distinct whatever identifier follows, as that begins
    // with a letter.
    auto c = newcaseinst("c" + std::to_string(i) + g.identifier().substr(0, 40));
    c->problem = g.values();
    c->solution = g.values();
    printcase(writer.st, c.get());
    cases.push_back(std::move(c));
  }

  harness reader;
  ASSERT_EQ(reader.ends([&] { readcasefile(reader.st, file.str()); }), -1) << reader.err.str();
  // An ASSERT, because the loop below indexes both vectors by the same position.
  ASSERT_EQ(reader.st.kb.casebase.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const caseinst& read = *reader.st.kb.casebase[i];
    EXPECT_EQ(read.name, cases[i]->name);
    expectsamechain(read.problem.get(), cases[i]->problem.get());
    expectsamechain(read.solution.get(), cases[i]->solution.get());
  }
}

}  // namespace
}  // namespace veltran
