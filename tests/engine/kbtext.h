// A knowledge base read from case-file text, for tests that run whole
// consultations.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "driver/driver.h"
#include "kb/state.h"

namespace veltran::testing {

struct loadedkb {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  state st{in, out, err};

  explicit loadedkb(const std::string& text) { startup(st, text); }
};

}  // namespace veltran::testing
