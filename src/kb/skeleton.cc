#include "kb/skeleton.h"

namespace veltran {

namespace {

// The letters that a word's skeleton leaves out (lower case only), as a
// table over all byte values.
struct skeletonletters {
  bool dropped[256] = {};
  constexpr skeletonletters() {
    for (const char c : {'n', 'a', 's', 't', 'i', 'e'})
      dropped[static_cast<unsigned char>(c)] = true;
  }
};
constexpr skeletonletters SKELETONLETTERS;

}  // namespace

// Writes the skeleton of a word to `out`, which has room for the whole word,
// and returns its length. A skeleton letter "dropped since the last copy" is
// the same as the previous character being a skeleton letter (a repeated
// letter is dropped only right after a copy), which lets the loop run
// without branches: every character is written, and kept by advancing.
std::size_t wordskeletoninto(std::string_view word, char* out) {
  std::size_t length = 0;
  int last = -1;  // the last character copied; none yet
  bool afterskeleton = false;
  for (const char ch : word) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool skip = SKELETONLETTERS.dropped[c];
    const bool repeated = (c == last) & !afterskeleton;
    const bool keep = !(skip | repeated);
    out[length] = ch;
    length += keep;
    last = keep ? c : last;
    afterskeleton = skip;
  }
  return length;
}

std::string skeletonof(std::string_view word) {
  std::string out(word.size(), '\0');
  out.resize(wordskeletoninto(word, out.data()));
  return out;
}

}  // namespace veltran
