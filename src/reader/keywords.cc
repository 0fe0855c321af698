#include "reader/lexer.h"
#include "reader/reader.h"

namespace veltran {

namespace {
bool isletter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isdigitchar(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// The lexer's own table, so that what is written back to the case file is
// judged by the same words that reading it again will meet.
bool iskeyword(const std::string& word) { return keywordcode(word) != 0; }

bool isidentifier(const std::string& text) {
  if (text.empty() || text.size() > MAXNAME || !isletter(text[0])) return false;
  for (char c : text)
    if (!isletter(c) && !isdigitchar(c) && c != '_') return false;
  return !iskeyword(text);
}

}  // namespace veltran
