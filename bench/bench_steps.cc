// The shell's start-up step by step on one case file, as the shell runs it
// (the file loaded into its own memory, read, checked, indexed): for each
// step its wall, user and system time, the minor page faults it took, and
// the resident and peak memory after it. Shows which step a cost of the
// whole start-up belongs to.
//
//   python3 bench/gencases.py 1000000 > big.case
//   bench_steps big.case
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "check/checks.h"
#include "check/index.h"
#include "kb/table.h"
#include "kb/state.h"
#include "reader/casetext.h"
#include "reader/reader.h"

namespace {

struct sample {
  double wall, user, sys;
  long faults;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

sample now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  return {wall, seconds(u.ru_utime), seconds(u.ru_stime), u.ru_minflt};
}

// VmRSS, VmHWM, RssAnon and RssFile of /proc/self/status, in MiB.
void memory(double& rss, double& hwm, double& anon, double& file) {
  std::ifstream status("/proc/self/status");
  std::string line;
  rss = hwm = anon = file = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atof(line.c_str() + 6) / 1024.0;
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::atof(line.c_str() + 6) / 1024.0;
    if (line.rfind("RssAnon:", 0) == 0) anon = std::atof(line.c_str() + 8) / 1024.0;
    if (line.rfind("RssFile:", 0) == 0) file = std::atof(line.c_str() + 8) / 1024.0;
  }
}

void report(const char* name, const sample& a, const sample& b) {
  double rss, hwm, anon, file;
  memory(rss, hwm, anon, file);
  std::printf(
      "  %-30s wall %6.3f  user %6.3f  sys %6.3f  faults %8ld  rss %6.0f MiB (anon %4.0f, file %4.0f)"
      "  peak %6.0f MiB\n",
      name, b.wall - a.wall, b.user - a.user, b.sys - a.sys, b.faults - a.faults, rss, anon, file, hwm);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bench_steps FILE\n";
    return 2;
  }
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  veltran::state st(in, out, err);
  const sample start = now();
  sample last = start;
  auto step = [&](const char* name, const std::function<void()>& work) {
    work();
    const sample s = now();
    report(name, last, s);
    last = s;
  };
  try {
    veltran::casetext text;
    step("load", [&] {
      if (!text.load(argv[1])) {
        std::cerr << "cannot read " << argv[1] << "\n";
        std::exit(2);
      }
    });
    step("read", [&] { veltran::readcasefile(st, text); });
    step("type check", [&] { veltran::checkcasetypes(st); });
    step("doubly defined fields", [&] { veltran::checkdoublefields(st); });
    step("local field definitions", [&] { veltran::checklocalfields(st); });
    step("multiple uses", [&] { veltran::checkmultipleuses(st); });
    step("case names", [&] { veltran::checkcasenames(st); });
    step("enumerations", [&] { veltran::checkenumerations(st); });
    step("index block", [&] { veltran::checkindexblock(st); });
    step("modification rules", [&] { veltran::checkmoddefs(st); });
    step("pre-processing rules", [&] {
      veltran::checkrules(st, st.kb.preprocessrules, nullptr);
      veltran::checkreselect(st);
    });
    step("global repair rules", [&] { veltran::checkrules(st, st.kb.repairrules, nullptr); });
    step("local repair rules", [&] { veltran::checklocalrules(st); });
    step("index", [&] { veltran::buildindex(st); });
  } catch (const veltran::exit_request&) {
    std::cerr << err.str() << "\n";
    return 1;
  }
  report("whole start-up", start, last);
  if (st.kb.table) std::printf("  scoring table %.1f MiB\n", static_cast<double>(st.kb.table->bytes()) / 1048576.0);
  std::printf("  %zu cases\n", st.kb.casebase.size());
  std::fflush(stdout);
  std::_Exit(0);  // as the shell does: the system reclaims the knowledge base
}
