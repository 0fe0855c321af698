// veltran evaluate FILE --target FIELD [--adapt] [--json] [--threads N]
// [--sample N]: leave-one-out over the casebase, with the shell's own
// scoring and rules.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <iostream>
#include <thread>

#include "frontends/leaveoneout.h"
#include "frontends/progress.h"
#include "frontends/report.h"
#include "frontends/frontend.h"

namespace veltran::frontends {

int evaluate(state& st, const arguments& args) {
  CLI::App app(
      "Leave-one-out over the casebase: each case that holds a value of the target field\n"
      "is in turn the problem, with itself left out of the candidates; the best case by\n"
      "score (with --adapt, the adapted case) predicts the field.",
      "veltran evaluate");
  std::string file;
  std::string target;
  bool adapt = false;
  bool json = false;
  unsigned threads = 0;
  std::size_t samplesize = 0;
  app.add_option("FILE", file, "the case file")->required();
  app.add_option("--target", target, "the solution field to predict")->required();
  app.add_flag("--adapt", adapt, "adapt the retrieved case by the repair rules first");
  app.add_flag("--json", json, "write one JSON object instead of the table");
  threadsoption(app, threads, "queries run at once", "one per core");
  app.add_option("--sample", samplesize,
                 "query only N of the cases, spread evenly over the casebase (each query\n"
                 "still retrieves from all the others)")
      ->check(wholenumber(1));
  if (const int code = parseoptions(st, app, args); code >= 0) return code;

  if (const int code = evaluation::loadfortarget(st, "veltran evaluate", file, target); code != 0)
    return code;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());

  const std::vector<const caseinst*> all = evaluation::querycases(st, target);
  const std::vector<const caseinst*> queries = evaluation::sample(all, samplesize);
  // A bar only where a person watches it.
  const bool showprogress = st.io.err == &std::cerr && isatty(STDERR_FILENO);
  evaluation::progressbar bar(*st.io.err, queries.size(), showprogress);
  const std::vector<evaluation::queryresult> results =
      evaluation::runqueries(st, queries, target, adapt, threads, bar);
  bar.finish();

  evaluation::summary s = evaluation::summarize(target, results);
  if (queries.size() < all.size()) s.sampledfrom = all.size();
  if (json)
    *st.io.out << evaluation::reportjson(s).dump() << "\n";
  else
    *st.io.out << evaluation::reporttext(s);
  st.io.out->flush();
  return 0;
}

}  // namespace veltran::frontends
