// Running the program in-process as from a command line: its standard
// output, standard error and exit code.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace veltran::testing {

struct ran {
  std::string out, err;
  int code = 0;
};

// Runs `veltran` with the arguments (the program's name not among them) on
// an empty standard input.
inline ran runveltran(std::vector<std::string> args) {
  args.insert(args.begin(), "veltran");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::istringstream in;
  std::ostringstream out, err;
  ran r;
  r.code = veltran::run(static_cast<int>(argv.size()), argv.data(), in, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

}  // namespace veltran::testing
