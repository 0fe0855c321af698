// Reading a large case file in-process: the time of readcasefile alone (the
// file is in memory first), its rate, and the memory the knowledge base
// takes.
//
//   python3 bench/gencases.py 1000000 > big.case
//   bench_reader big.case [runs]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "kb/state.h"
#include "reader/reader.h"

namespace {

// Linux gives ru_maxrss in KiB, as a high-water mark for the whole process: it never falls when
// memory is freed, so two readings only show how far the peak rose between them.
long peakkib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: bench_reader FILE [runs]\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 2;
  }
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Without a runs argument there are three runs; a zero, negative or non-numeric one becomes a
  // single run, so best and cases are set before they are printed.
  const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 3;
  // Taken once the text is in memory, so that the later difference leaves the text out.
  const long before = peakkib();

  double best = 1e300;
  std::size_t cases = 0;
  for (int run = 0; run < runs; ++run) {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    // A new state for each run, destroyed at the end of the iteration, so that knowledge bases do
    // not pile up and raise the peak. The clock is read before that destruction, which is
    // therefore not timed.
    veltran::state st(in, out, err);
    auto start = std::chrono::steady_clock::now();
    try {
      veltran::readcasefile(st, text);
    } catch (const veltran::exit_request&) {
      std::cerr << err.str() << "\n";
      return 1;
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
    cases = st.kb.casebase.size();
  }
  const double mib = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  std::printf("%zu cases, %.1f MiB: best of %d runs %.3f s (%.0f MiB/s, %.0f cases/s)\n", cases,
              mib, runs, best, mib / best, static_cast<double>(cases) / best);
  std::printf("peak memory: %.0f MiB with the text, %.0f MiB for the knowledge base\n",
              static_cast<double>(peakkib()) / 1024.0,
              static_cast<double>(peakkib() - before) / 1024.0);
  return 0;
}
