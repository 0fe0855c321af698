// Interned texts: one number per distinct string, whichever way the string
// arrives, and the string's characters exactly as given.
#include "kb/interned.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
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
