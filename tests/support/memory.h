// What the test process itself uses of memory.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace veltran::testing {

// The bytes the process maps now.
inline std::size_t mappedbytes() {
  std::size_t pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace veltran::testing
