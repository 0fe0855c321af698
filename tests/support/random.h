// A small random generator for generated casebases: the same seed, the same
// numbers, on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltran::testing {

// Xorshift; the seed must not be 0.
struct generator {
  std::uint64_t x;
  std::uint64_t next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[below(from.size())];
  }
};

}  // namespace veltran::testing
