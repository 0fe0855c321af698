// Any bytes as standard input to whole runs over a few fixed case files:
// every dialogue must end cleanly or with one of the system's errors, and
// never hang.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/driver.h"

namespace {

std::vector<std::string> loadcasefiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(VELTRAN_FUZZ_KB_DIR)) {
    if (entry.path().extension() != ".case") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    files.push_back(text.str());
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> casefiles = loadcasefiles();
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("veltran-fuzz-" + std::to_string(getpid()) + ".case"))
          .string();
  if (size == 0 || casefiles.empty()) return 0;
  // The first byte chooses the case file; a fresh copy each run, since a
  // consultation may append to it.
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << casefiles[data[0] % casefiles.size()];
  }
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  std::ostringstream out;
  std::ostringstream err;
  const char* argv[] = {"veltran", path.c_str(), nullptr};
  int code = veltran::run(2, argv, in, out, err);
  if (code != 0 && code != 1) __builtin_trap();
  return 0;
}
