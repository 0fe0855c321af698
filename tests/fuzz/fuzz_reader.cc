// Any bytes as a case file: reading, every start-up check and the index
// must end cleanly or with one of the system's errors.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "driver/driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  veltran::state st(in, out, err);
  try {
    veltran::startup(st, std::string(reinterpret_cast<const char*>(data), size));
  } catch (const veltran::exit_request& request) {
    if (request.code != 1) __builtin_trap();
  }
  return 0;
}
