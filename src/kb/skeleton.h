// The skeleton of a word, by which keywords are matched: the word without
// the lower-case letters n, a, s, t, i and e, and without a letter that
// repeats the one copied last when no such letter was dropped between them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltran {

// Writes the skeleton of a word to `out`, which has room for the whole word,
// and returns its length. A skeleton letter "dropped since the last copy" is
// the same as the previous character being a skeleton letter (a repeated
// letter is dropped only right after a copy), which lets the loop run
// without branches: every character is written, and kept by advancing.
std::size_t wordskeletoninto(std::string_view word, char* out);

// The same as a string of its own.
std::string skeletonof(std::string_view word);

}  // namespace veltran
