#include "check/casenames.h"

#include <bit>
#include <cstdint>
#include <functional>
#include <string_view>

#include "kb/sharing.h"

namespace veltran {

namespace {

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

// Open addressing over the places of first occurrences, 4 bytes a slot:
// each holds a place plus 1 in its low bits and, in the bits that the
// places leave free, a tag of the hash, so that a probe looks at another
// case's name only when the tags agree. The slot is chosen from a 32-bit
// spread of the hash by a multiply-shift, so the table size need not be a
// power of two.
class firstplaces {
 public:
  // Room for `members` entries of places below `places`.
  firstplaces(std::size_t members, std::size_t places)
      : capacity_(members + members / 2 + 1),
        placemask_(std::bit_width(places) >= 32
                       ? 0xFFFFFFFFu
                       : (std::uint32_t{1} << std::bit_width(places)) - 1),
        slots_(capacity_, 0) {}

  // Enters place i, unless an earlier entry is its namesake (same(place)):
  // then returns that place, otherwise NONE.
  template <typename Same>
  std::size_t enter(std::uint32_t spread, std::uint32_t tagbits, std::size_t i, Same same) {
    std::size_t pos = static_cast<std::size_t>((std::uint64_t{spread} * capacity_) >> 32);
    const std::uint32_t tag = tagbits & ~placemask_;
    for (;;) {
      const std::uint32_t slot = slots_[pos];
      if (slot == 0) {
        slots_[pos] = tag | static_cast<std::uint32_t>(i + 1);
        return NONE;
      }
      const std::size_t place = (slot & placemask_) - 1;
      if ((slot & ~placemask_) == tag && same(place)) return place;
      if (++pos == capacity_) pos = 0;
    }
  }

 private:
  std::size_t capacity_;
  std::uint32_t placemask_;
  std::vector<std::uint32_t> slots_;
};

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> namesakesof(
    const std::deque<std::unique_ptr<caseinst>>& cases, unsigned threads) {
  const std::size_t n = cases.size();
  std::vector<std::uint32_t> hashes(n);
  const runs parts{n, std::size_t{4} * threads};
  inparallel(parts.count, threads, [&](std::size_t part) {
    const std::hash<std::string_view> hash;
    for (std::size_t i = parts.from(part), to = parts.to(part); i < to; ++i) {
      const std::uint64_t h = hash(std::string_view(cases[i]->name));
      hashes[i] = static_cast<std::uint32_t>(h ^ (h >> 32));
    }
    return true;
  });
  // The upper bits of a hash choose its share; a spread of all of them, its
  // slot; the bits the places leave free, its tag.
  const std::size_t shares = threads;
  const auto shareof = [shares](std::uint32_t h) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(h) * shares) >> 32);
  };
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> found(shares);
  inparallel(shares, threads, [&](std::size_t share) {
    std::size_t members = 0;
    for (const std::uint32_t h : hashes) members += shareof(h) == share ? 1 : 0;
    firstplaces table(members, n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t h = hashes[i];
      if (shareof(h) != share) continue;
      const std::size_t first = table.enter(h * 0x9E3779B1u, h, i, [&](std::size_t p) {
        return hashes[p] == h &&
               std::string_view(cases[p]->name) == std::string_view(cases[i]->name);
      });
      if (first != NONE) found[share].emplace_back(i, first);
    }
    return true;
  });
  std::vector<std::pair<std::size_t, std::size_t>> all;
  for (auto& pairs : found) all.insert(all.end(), pairs.begin(), pairs.end());
  return all;
}

}  // namespace veltran
