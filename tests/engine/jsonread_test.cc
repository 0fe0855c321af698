// Reading JSON from outside: nesting beyond the limit and a key named twice
// in one object are refused while parsing, whatever the way the text comes
// (a whole text to a value, or events handed to a consumer of one's own).
#include "engine/jsonread.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace veltran {
namespace {

using json = nlohmann::ordered_json;

std::string nested(std::size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonRead, ValuesAreReadAsTheLibraryReadsThem) {
  for (const std::string& text : std::vector<std::string>{
           R"({"a": 1, "b": [true, null, "x", 2.5, -3, 18446744073709551615], "c": {"d": {}}})",
        R"([])", R"("text")", R"(12)", nested(jsonread::MAXDEPTH)}) {
    json mine;
    std::string error;
    ASSERT_TRUE(jsonread::parse(text, mine, error)) << text.substr(0, 80) << ": " << error;
    EXPECT_EQ(mine, json::parse(text)) << text.substr(0, 80);
    EXPECT_EQ(mine.dump(), json::parse(text).dump());  // the order of keys too
  }
}

TEST(JsonRead, RefusalsSayWhy) {
  struct refused {
    std::string text;
    std::string error;
  };
  const refused table[] = {
      {nested(jsonread::MAXDEPTH + 1), "nested deeper than 1024 levels"},
      {nested(200000), "nested deeper than 1024 levels"},
      {[] {
         std::string t;
         for (int i = 0; i < 100000; ++i) t += "{\"a\":";
         return t;
       }(),
       "nested deeper than 1024 levels"},
      {R"({"a": 1, "a": 2})", "the key \"a\" appears twice in one object"},
      {R"({"x": {"a": 1, "b": {"a": 2}, "a": 3}})", "the key \"a\" appears twice in one object"},
      {"{\"a\\u0000\": 1, \"a\\u0000\": 2}", "the key \"a\\x00\" appears twice in one object"},
      {R"({"a": )", "parse error at line 1, column 7: syntax error while parsing value - "
                    "unexpected end of input; expected '[', '{', or a literal"},
      {R"([1e400])", "number overflow parsing '1e400'"},
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end "
           "of input; expected '[', '{', or a literal"},
  };
  for (const refused& r : table) {
    json value = 5;
    std::string error;
    EXPECT_FALSE(jsonread::parse(r.text, value, error)) << r.text.substr(0, 60);
    EXPECT_EQ(error.substr(0, r.error.size()), r.error) << r.text.substr(0, 60);
    EXPECT_TRUE(value.is_null());
  }
  // The same key in objects side by side, or at other levels, is no fault.
  json value;
  std::string error;
  EXPECT_TRUE(jsonread::parse(R"([{"a": 1}, {"a": 2, "b": {"a": 3}}])", value, error)) << error;
}

// A consumer of one's own keeps its error; the guard's shows otherwise.
struct counting : nlohmann::json_sax<json> {
  int values = 0;
  std::string mine;
  bool null() override { return ++values > 0; }
  bool boolean(bool) override { return ++values > 0; }
  bool number_integer(number_integer_t) override { return ++values > 0; }
  bool number_unsigned(number_unsigned_t) override { return ++values > 0; }
  bool number_float(number_float_t, const string_t&) override { return ++values > 0; }
  bool string(string_t& s) override {
    if (s == "stop") {
      mine = "stopped at a string";
      return false;
    }
    return ++values > 0;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

TEST(JsonRead, EventsOfAStreamGoThroughTheGuard) {
  counting c;
  std::istringstream good(R"({"a": [1, 2, {"b": null}]})");
  EXPECT_TRUE(jsonread::saxparse<json>(good, c, c.mine));
  EXPECT_EQ(c.values, 3);

  counting twice;
  std::istringstream dup(R"({"a": 1, "b": 2, "a": 3})");
  EXPECT_FALSE(jsonread::saxparse<json>(dup, twice, twice.mine));
  EXPECT_EQ(twice.mine, "the key \"a\" appears twice in one object");
  EXPECT_EQ(twice.values, 2);  // refused before the second value reached it

  counting deep;
  EXPECT_FALSE(jsonread::saxparse<json>(nested(5000, "1"), deep, deep.mine));
  EXPECT_EQ(deep.mine, "nested deeper than 1024 levels");
  EXPECT_EQ(deep.values, 0);

  counting own;
  EXPECT_FALSE(jsonread::saxparse<json>(std::string(R"(["x", "stop"])"), own, own.mine));
  EXPECT_EQ(own.mine, "stopped at a string");
}

}  // namespace
}  // namespace veltran
