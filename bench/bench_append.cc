// Adding cases to a case file in-process: the time of one appendcase (lock,
// catch-up with what other runs appended, the write and its flush to disk)
// on a copy of the given case file.
//
//   python3 bench/gencases.py 100000 > big.case
//   bench_append big.case [count] [writers]
//
// With writers > 1, that many processes append to the same copy at once and
// each reports its own figures.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "kb/state.h"
#include "reader/casetext.h"
#include "retain/update.h"

namespace {

int appendall(const std::string& file, int count, int writer) {
  std::istringstream in;
  std::ostringstream out, err;
  veltran::state st(in, out, err);
  st.io.casefilename = file;
  veltran::casetext text;
  try {
    if (!veltran::loadcasefile(st, text)) return 2;
    veltran::startup(st, text);
  } catch (const veltran::exit_request&) {
    std::cerr << err.str();
    return 1;
  }
  const veltran::caseinst& source = *st.kb.casebase.back();
  std::vector<double> micros;
  std::string message;
  for (int i = 0; i < count; ++i) {
    const std::string name = "bench" + std::to_string(writer) + "n" + std::to_string(i);
    const auto start = std::chrono::steady_clock::now();
    const veltran::addresult result = veltran::appendcase(st, source, name, message);
    const auto end = std::chrono::steady_clock::now();
    if (result != veltran::addresult::added) {
      std::cerr << message;
      return 1;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  double sum = 0;
  for (double m : micros) sum += m;
  std::printf("writer %d: %d appends, mean %.0f us, median %.0f us, 95th %.0f us\n", writer, count,
              sum / count, micros[micros.size() / 2], micros[micros.size() * 95 / 100]);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::cerr << "usage: bench_append FILE [count] [writers]\n";
    return 2;
  }
  const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  const int writers = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  namespace fs = std::filesystem;
  const fs::path copy =
      fs::temp_directory_path() / ("bench-append-" + std::to_string(::getpid()) + ".case");
  fs::copy_file(argv[1], copy, fs::copy_options::overwrite_existing);
  ::sync();  // the copy on disk first, so that the first flush does not carry it
  std::vector<pid_t> children;
  for (int w = 1; w < writers; ++w) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(appendall(copy.string(), count, w));
    children.push_back(pid);
  }
  int code = appendall(copy.string(), count, 0);
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) code = 1;
  }
  fs::remove(copy);
  return code;
}
