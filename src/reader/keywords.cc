#include <algorithm>
#include <array>
#include <string_view>

#include "reader/reader.h"

namespace veltran {

namespace {
// In alphabetical order, for binary search.
constexpr std::array<std::string_view, 40> keywords = {
    "abstraction", "and",      "case",       "change",     "definition", "end",     "evaluate",
    "extract",     "field",    "from",       "hd",         "index",      "instance", "introduction",
    "is",          "list",     "local",      "modification", "not",      "number",  "of",
    "on",          "or",       "pr",         "preprocess", "prompt",     "range",   "repair",
    "reselect",    "rule",     "similar",    "solution",   "string",     "then",    "tl",
    "to",          "type",     "undefined",  "weight",     "when"};

bool isletter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isdigitchar(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool iskeyword(const std::string& word) {
  return std::binary_search(keywords.begin(), keywords.end(), std::string_view(word));
}

bool isidentifier(const std::string& text) {
  if (text.empty() || text.size() > MAXNAME || !isletter(text[0])) return false;
  for (char c : text)
    if (!isletter(c) && !isdigitchar(c) && c != '_') return false;
  return !iskeyword(text);
}

}  // namespace veltran
