// In-process test support: a state over string streams, and a way to run a
// piece of the system that may end the program.
#pragma once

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

}  // namespace veltran::testing
