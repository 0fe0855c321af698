// Interned texts: one number per distinct string, whichever way the string
// arrives, and the string's characters exactly as given.
#include "kb/interned.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace veltran {
namespace {

TEST(Interned, EqualCharactersGiveTheSameTextAndOnlyThey) {
  // Around the boundary between short and long texts, and texts that differ
  // only in length, in a trailing zero byte or in their last character.
  const std::vector<std::string> texts = {
      "a",
      std::string("a\0", 2),
      std::string("\0", 1),
      "ab",
      "abcdefg",
      "abcdefgh",
      "abcdefghi",
      "abcdefghijklmno",
      "abcdefghijklmnp",
      "abcdefghijklmnop",
      "abcdefghijklmnoq",
      "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmn",
      "\xff\xfe",
  };
  std::vector<interned> first;
  for (const std::string& t : texts) first.emplace_back(t);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const interned again(std::string_view(texts[i].data(), texts[i].size()));
    EXPECT_EQ(again, first[i]) << i;
    EXPECT_EQ(again.str(), texts[i]) << i;
    EXPECT_EQ(again.size(), texts[i].size()) << i;
    for (std::size_t j = 0; j < texts.size(); ++j) {
      if (j != i) {
        EXPECT_NE(first[i], first[j]) << i << " " << j;
      }
    }
  }
}

TEST(Interned, EveryCharacterOfAShortTextCounts) {
  // Texts of every length around the short ones, each differing from the
  // others in one character at one place, and each also taken from inside
  // a longer buffer whose neighbouring characters must not count.
  for (std::size_t length = 1; length <= 18; ++length) {
    std::string base;
    for (std::size_t i = 0; i < length; ++i) base += static_cast<char>('a' + i);
    const interned original(base);
    std::vector<interned> changed;
    for (std::size_t at = 0; at < length; ++at) {
      std::string other = base;
      other[at] = 'Z';
      changed.emplace_back(other);
      EXPECT_NE(changed.back(), original) << length << " " << at;
      EXPECT_EQ(changed.back().str(), other);
      for (std::size_t k = 0; k + 1 < changed.size(); ++k) {
        EXPECT_NE(changed[k], changed.back()) << length << " " << k << " " << at;
      }
    }
    const std::string padded = "XYZWVUTSRQ" + base + "XYZWVUTSRQ";
    EXPECT_EQ(interned(std::string_view(padded).substr(10, length)), original) << length;
  }
}

TEST(Interned, EmptyTextsAreAllTheSame) {
  interned assigned("x");
  assigned = "";
  interned cleared("y");
  cleared.clear();
  for (const interned& t : {interned(), interned(""), interned(std::string()), assigned, cleared}) {
    EXPECT_EQ(t, interned());
    EXPECT_TRUE(t.empty());
    EXPECT_STREQ(t.c_str(), "");
  }
  EXPECT_FALSE(interned("z").empty());
}

TEST(Interned, ComparesWithPlainStringsByCharacters) {
  const interned t("pump");
  EXPECT_TRUE(t == "pump");
  EXPECT_TRUE(t == std::string("pump"));
  EXPECT_TRUE(t == std::string_view("pump"));
  EXPECT_TRUE(std::string("pump") == t);
  EXPECT_FALSE(t == "pum");
  EXPECT_FALSE(t == "pumps");
  EXPECT_EQ(t + "s", "pumps");
  EXPECT_EQ(t[3], 'p');
  const std::string& whole = t;
  EXPECT_EQ(whole, "pump");
}

TEST(Interned, ManyDistinctTextsKeepTheirCharacters) {
  std::vector<interned> made;
  for (int i = 0; i < 20000; ++i) made.emplace_back("text" + std::to_string(i));
  for (int i = 0; i < 20000; ++i) {
    EXPECT_EQ(made[static_cast<std::size_t>(i)].str(), "text" + std::to_string(i));
    EXPECT_EQ(interned("text" + std::to_string(i)), made[static_cast<std::size_t>(i)]);
  }
}

}  // namespace
}  // namespace veltran

namespace veltran {
namespace {

TEST(TransientInterns, NewTextsAreForgottenKnownTextsKeepTheirNumbers) {
  const interned known("transient-test-known");
  std::uint32_t fresh = 0;
  {
    const transientinterns scope;
    EXPECT_TRUE(transientinterns::active());
    const interned a("transient-test-known");
    EXPECT_EQ(a, known);  // the casebase's texts compare equal
    EXPECT_FALSE(istransient(a.id()));
    const interned b("transient-test-fresh");
    const interned c(std::string("transient-test-") + "fresh");
    EXPECT_TRUE(istransient(b.id()));
    EXPECT_EQ(b, c);
    EXPECT_EQ(b.str(), "transient-test-fresh");
    EXPECT_NE(b, known);
    {
      const transientinterns inner;  // shares the outer scope's texts
      EXPECT_EQ(interned("transient-test-fresh"), b);
    }
    EXPECT_EQ(interned("transient-test-fresh"), b);
    fresh = b.id();
    interned kept = b;
    kept.makepermanent();
    EXPECT_FALSE(istransient(kept.id()));
    EXPECT_EQ(kept.str(), "transient-test-fresh");
  }
  EXPECT_FALSE(transientinterns::active());
  EXPECT_EQ(internedstring(fresh), "");  // a text of an ended scope reads as empty
  // Made permanent above, the text is now in the process-wide table.
  EXPECT_FALSE(istransient(interned("transient-test-fresh").id()));
}

TEST(TransientInterns, ATextKeepsItsTransientNumberWhenTheTableGainsItLater) {
  const transientinterns scope;
  const interned first("transient-test-later");
  ASSERT_TRUE(istransient(first.id()));
  std::thread other([] { (void)interned("transient-test-later"); });  // no scope there
  other.join();
  EXPECT_EQ(interned("transient-test-later"), first);
}

TEST(Interned, ThreadsInternAndReadAtOnce) {
  // Every thread interns the same texts, some in a transient scope; equal
  // texts must get equal numbers and every number must read back.
  internconcurrently();
  constexpr int THREADS = 8;
  constexpr int TEXTS = 20000;
  std::vector<std::vector<std::uint32_t>> numbers(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::uint32_t>& mine = numbers[static_cast<std::size_t>(t)];
      for (int i = 0; i < TEXTS; ++i) {
        const int k = (i * 7919 + t * 104729) % TEXTS;
        const std::string text = "concurrent-" + std::to_string(k) + (k % 3 ? "" : "-longer-text-here");
        const interned x(text);
        if (x.str() != text) mine.push_back(0);
      }
      const transientinterns scope;
      for (int i = 0; i < TEXTS; ++i) {
        const std::string text = "concurrent-" + std::to_string(i) + (i % 3 ? "" : "-longer-text-here");
        const interned x(text);
        if (istransient(x.id()) || x.str() != text) mine.push_back(0);
        mine.push_back(x.id());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 1; t < THREADS; ++t) EXPECT_EQ(numbers[static_cast<std::size_t>(t)], numbers[0]);
}

}  // namespace
}  // namespace veltran
