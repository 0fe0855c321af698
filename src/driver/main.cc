#include <cstdlib>
#include <iostream>

#include "driver/driver.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  veltran::state st(std::cin, std::cout, std::cerr);
  const int code = veltran::run(st, argc, argv);
  std::cout.flush();
  std::cerr.flush();
  // The knowledge base lives until the program ends; taking a million cases
  // apart would cost about as long as reading them, so the operating system
  // reclaims it instead.
  std::_Exit(code);
}
