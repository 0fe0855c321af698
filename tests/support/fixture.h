// In-process test support: a state over string streams, and a way to run a
// piece of the system that may end the program.
#pragma once

#include <sched.h>

#include <functional>
#include <sstream>
#include <string>

#include "kb/state.h"

namespace veltran::testing {

struct harness {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  state st;

  explicit harness(const std::string& input = "") : in(input), st(in, out, err) {}

  // Runs the work; returns the exit code it ended the program with, or -1
  // when it returned normally.
  int ends(const std::function<void()>& work) {
    try {
      work();
    } catch (const exit_request& request) {
      return request.code;
    }
    return -1;
  }
};

// Runs the work on one processor of this thread's affinity, then restores
// it: whatever the system shares among threads runs on this one alone.
template <typename Work>
auto ononeprocessor(Work work) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ::sched_getaffinity(0, sizeof before, &before);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &before)) {
      CPU_SET(c, &one);
      break;
    }
  }
  ::sched_setaffinity(0, sizeof one, &one);
  struct restore {
    cpu_set_t set;
    ~restore() { ::sched_setaffinity(0, sizeof set, &set); }
  } restoring{before};
  return work();
}

}  // namespace veltran::testing
