#include "values/number.h"

#include <cstdlib>

namespace veltran {

namespace {

// The white space that the C conversions skip before a number.
bool iscspace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isdigitchar(char c) { return c >= '0' && c <= '9'; }

}  // namespace

float answerfloat(const std::string& answer) {
  std::size_t i = 0;
  while (i < answer.size() && iscspace(answer[i])) ++i;
  const std::size_t start = i;
  if (i < answer.size() && (answer[i] == '+' || answer[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < answer.size() && isdigitchar(answer[i])) ++i, ++digits;
  if (i < answer.size() && answer[i] == '.') {
    ++i;
    while (i < answer.size() && isdigitchar(answer[i])) ++i, ++digits;
  }
  if (digits == 0) return 0.0f;
  if (i < answer.size() && (answer[i] == 'e' || answer[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < answer.size() && (answer[j] == '+' || answer[j] == '-')) ++j;
    if (j < answer.size() && isdigitchar(answer[j])) {
      while (j < answer.size() && isdigitchar(answer[j])) ++j;
      i = j;
    }
  }
  const std::string text = answer.substr(start, i - start);
  // Beyond the range of a float the rounding gives an infinity, as strtof would.
  return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

}  // namespace veltran
