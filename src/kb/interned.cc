#include "kb/interned.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace veltran {

constinit const std::string interned::empty_;

namespace {

// Open addressing over the interned strings, with each slot's hash kept
// beside its string so that a probe rarely touches a string that does not
// match. The strings live in a deque, which never moves them.
class interntable {
 public:
  const std::string& find(std::string_view chars) {
    const std::uint64_t hash = hashof(chars);
    if ((count_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = hash & (slots_.size() - 1);
    for (;;) {
      slot& s = slots_[i];
      if (!s.string) break;
      if (s.hash == hash && *s.string == chars) return *s.string;
      i = (i + 1) & (slots_.size() - 1);
    }
    const std::string& made = strings_.emplace_back(chars);
    slots_[i] = slot{hash, &made};
    ++count_;
    return made;
  }

 private:
  struct slot {
    std::uint64_t hash = 0;
    const std::string* string = nullptr;
  };

  // FNV-1a: the strings are short, mostly under a dozen characters.
  static std::uint64_t hashof(std::string_view chars) noexcept {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : chars) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h ^ (h >> 29);
  }

  void grow() {
    std::vector<slot> old(slots_.empty() ? 512 : slots_.size() * 2);
    old.swap(slots_);
    for (const slot& s : old) {
      if (!s.string) continue;
      std::size_t i = s.hash & (slots_.size() - 1);
      while (slots_[i].string) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = s;
    }
  }

  std::vector<slot> slots_;
  std::deque<std::string> strings_;
  std::size_t count_ = 0;
};

// Shared by every state of the process, like the heap itself (the shell is
// single-threaded); never destroyed, since texts may outlive statics.
interntable& table() {
  static interntable* instance = new interntable;
  return *instance;
}

}  // namespace

const std::string& internstring(std::string_view chars) {
  if (chars.empty()) return interned::emptystring();
  return table().find(chars);
}

}  // namespace veltran
