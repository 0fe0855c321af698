#include "check/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace veltran {
namespace {

TEST(Nearestname, SuggestsOnlyANameThatIsClose) {
  const std::vector<std::string_view> colours = {"red", "green", "blue", "warm"};
  const std::vector<std::string_view> fields = {"colour", "size", "advice", "keywords"};
  const struct {
    std::string_view name;
    const std::vector<std::string_view>& candidates;
    std::string nearest;
  } table[] = {
      {"blu", colours, "blue"},     // one letter missing
      {"gren", colours, "green"},   // one letter missing, four letters long
      {"bleu", colours, "blue"},    // two letters swapped count as one edit
      {"colur", fields, "colour"},  // long names allow two edits
      {"kewords", fields, "keywords"},
      {"sise", fields, "size"},
      {"Size", fields, "size"},      // letter case is an edit like any other
      {"purple", colours, ""},       // nothing close
      {"rd", colours, "red"},        // short names allow one edit
      {"red", colours, ""},          // the name itself is no suggestion
      {"adviceadvice", fields, ""},  // far longer
  };
  for (const auto& row : table)
    EXPECT_EQ(nearestname(row.name, row.candidates), row.nearest) << row.name;
}

TEST(Nearestname, TakesTheClosestAndThenTheFirst) {
  EXPECT_EQ(nearestname("bat", {"cat", "hat"}), "cat");
  EXPECT_EQ(nearestname("advise", {"adverse", "advice"}), "advice");
  EXPECT_EQ(nearestname("x", {}), "");
  // As many edits as the name has letters are too many.
  EXPECT_EQ(nearestname("x", {"y"}), "");
}

}  // namespace
}  // namespace veltran
