#include <iostream>

#include "driver/driver.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return veltran::run(argc, argv, std::cin, std::cout, std::cerr);
}
