// veltran maintain FILE --target FIELD [--json] [--threads N] [--near X]
// [--tolerance T] [--reduce OUT.case [--method NAME]]: what is wrong with a
// casebase, found by its own queries, and a smaller one that answers as well.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "frontends/leaveoneout.h"
#include "frontends/progress.h"
#include "frontends/frontend.h"
#include "frontends/maintain/analysis.h"
#include "frontends/maintain/reduce.h"
#include "frontends/maintain/report.h"

namespace veltran::frontends {

namespace {

bool samefile(const std::string& a, const std::string& b) {
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error)) return true;
  return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error);
}

// A decimal number from `low` to `high`, which `range` names; NaN and
// infinities are refused.
CLI::Validator decimal(double low, double high, const std::string& range) {
  return CLI::Validator(
      [=](const std::string& text) -> std::string {
        char* end = nullptr;
        const double x = std::strtod(text.c_str(), &end);
        const bool number = !text.empty() && end == text.c_str() + text.size() &&
                            text.find_first_of("0123456789") != std::string::npos &&
                            std::isfinite(x);
        if (!number) return "'" + text + "' is not a number (" + range + ")";
        if (!(x >= low && x <= high)) return text + " is not " + range;
        return "";
      },
      "");
}

}  // namespace

int maintain(state& st, const arguments& args) {
  CLI::App app(
      "What is wrong with a casebase, found by its own queries: each case that holds the\n"
      "target is in turn the problem, as veltran evaluate asks it, and every candidate's\n"
      "score is looked at. Reports duplicates, conflicts, near duplicates, misleading cases\n"
      "and each case's competence; with --reduce, writes a smaller case file and measures\n"
      "it on every original case.",
      "veltran maintain");
  std::string file;
  std::string target;
  bool json = false;
  unsigned threads = 0;
  double near = 0.98;
  double tolerance = -1;
  std::string out;
  std::string method = "competence";
  app.add_option("FILE", file, "the case file")->required();
  app.add_option("--target", target, "the solution field the cases answer")->required();
  app.add_flag("--json", json, "write one JSON object instead of the text");
  threadsoption(app, threads, "queries run at once", "one per core");
  app.add_option("--near", near,
                 "near duplicates: each scores the other at least X of its own score (default: 0.98)")
      ->check(decimal(0.0, 1.0, "a number from 0 to 1"))
      ->option_text("X");
  app.add_option("--tolerance", tolerance,
                 "a number target's answer is right within T of the value (default: the "
                 "leave-one-out mean absolute error)")
      ->check(decimal(0.0, INFINITY, "a number of at least 0"))
      ->option_text("T");
  app.add_option("--reduce", out,
                 "write the cases kept to OUT, then ask every case of FILE of it (FILE is never "
                 "changed)")
      ->option_text("OUT");
  app.add_option("--method", method,
                 "the cases --reduce keeps: competence (competence-guided deletion, the "
                 "default), cnn (condensed nearest neighbour, Hart 1968) or wilson (Wilson "
                 "editing with k = 3, Wilson 1972)")
      ->check(CLI::IsMember({"competence", "cnn", "wilson"}))
      ->option_text("NAME");
  if (const int code = parseoptions(st, app, args); code >= 0) return code;
  if (app.count("--reduce") && out.empty()) {
    *st.io.err << "veltran maintain: --reduce needs the name of the file to write\n";
    return 2;
  }
  if (app.count("--method") && out.empty()) {
    *st.io.err << "veltran maintain: --method needs --reduce\n";
    return 2;
  }
  if (!out.empty() && samefile(out, file)) {
    *st.io.err << "veltran maintain: --reduce " << out << " would overwrite " << file << "\n";
    return 2;
  }

  // A place where OUT cannot be written is told before the work, not after.
  if (!out.empty()) {
    if (const std::string fault = maintenance::writable(out); !fault.empty()) {
      *st.io.err << "veltran maintain: " << fault << "\n";
      return 1;
    }
  }

  if (const int code = evaluation::loadfortarget(st, "veltran maintain", file, target); code != 0)
    return code;
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  maintenance::filelayout layout;
  if (!maintenance::layout(text, st, layout)) {
    *st.io.err << "veltran maintain: " << file << " changed while it was read\n";
    return 1;
  }
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());

  maintenance::settings set;
  set.target = target;
  set.near = near;
  set.tolerance = tolerance;
  set.threads = threads;
  set.rankings = !out.empty();
  const bool showprogress = st.io.err == &std::cerr && isatty(STDERR_FILENO);
  maintenance::analysis a = maintenance::analyse(st, set, showprogress);
  const maintenance::findings f = maintenance::find(st, a);

  nlohmann::ordered_json j;
  if (json)
    j = maintenance::reportjson(st, a, f, layout);
  else
    *st.io.out << maintenance::reporttext(st, a, f, layout);
  st.io.out->flush();

  if (!out.empty()) {
    const std::vector<char> kept = maintenance::reduce(st, a, f, method);
    if (const std::string fault = maintenance::writereduced(out, text, layout, kept); !fault.empty()) {
      if (json) *st.io.out << j.dump() << "\n";
      *st.io.err << "veltran maintain: " << fault << "\n";
      return 1;
    }
    maintenance::reduction r;
    r.output = out;
    for (const auto& m : maintenance::METHODS)
      if (method == m.name) r.method = m.description;
    if (method == "competence") r.method = "competence-guided deletion";
    r.casesbefore = st.kb.casebase.size();
    r.before = a.loo;
    r.after = maintenance::measure(st, a, out, r.casesafter, showprogress);
    if (json)
      j["reduction"] = maintenance::reductionjson(r);
    else
      *st.io.out << maintenance::reductiontext(r);
  }
  if (json) *st.io.out << j.dump() << "\n";
  st.io.out->flush();
  return 0;
}

}  // namespace veltran::frontends
