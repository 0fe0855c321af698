// veltran retrieve FILE [QUERIES]: one JSON query a line in, one result a
// line out, in query order. Queries are independent once the casebase is
// read, so they are answered by several threads, each with a state of its
// own over the one knowledge base.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/query.h"
#include "frontends/frontend.h"
#include "load/load.h"

namespace veltran::frontends {

namespace {

// Lines read and answered at a time: enough to keep every thread busy,
// few enough that results follow their queries while input still arrives.
constexpr std::size_t BATCHPERTHREAD = 64;

// Answers lines[0..n) into results, with `threads` workers.
void answerbatch(std::vector<std::unique_ptr<engine::querystate>>& workers,
                 const std::vector<std::string>& lines, std::size_t firstline,
                 std::vector<std::optional<std::string>>& results, std::vector<char>& failed) {
  const std::size_t n = lines.size();
  results.assign(n, std::nullopt);
  failed.assign(n, 0);
  std::atomic<std::size_t> next{0};
  auto work = [&](engine::querystate& qs) {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      std::optional<engine::json> answer = engine::answerline(qs.st, lines[i], firstline + i);
      if (!answer) continue;
      failed[i] = engine::iserror(*answer) ? 1 : 0;
      results[i] = answer->dump(-1, ' ', false, engine::json::error_handler_t::replace);
    }
  };
  const std::size_t used = std::min(workers.size(), n);
  if (used <= 1) {
    if (n > 0) work(*workers.front());
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(used - 1);
  for (std::size_t t = 1; t < used; ++t) pool.emplace_back(work, std::ref(*workers[t]));
  work(*workers.front());
  for (std::thread& t : pool) t.join();
}

}  // namespace

int retrieve(state& st, const arguments& args) {
  CLI::App app(
      "Answer JSON queries, one a line, with rankings and adapted cases; one JSON "
      "result a line on standard output, in query order.",
      "veltran retrieve");
  std::string casefile;
  std::string queries;
  unsigned threads = 0;
  app.add_option("FILE", casefile, "the case file (- for standard input, with QUERIES a file)")
      ->required();
  app.add_option("QUERIES", queries, "the file of queries (- or none: standard input)");
  threadsoption(app, threads, "threads that answer queries", "one per core");
  if (const int code = parseoptions(st, app, args); code >= 0) return code;

  // "-" is standard input, which only one of the two can read.
  const bool casesfromstdin = casefile == "-";
  const bool queriesfromstdin = queries.empty() || queries == "-";
  if (casesfromstdin && queriesfromstdin) {
    *st.io.err << "veltran retrieve: the case file and the queries cannot both come from standard "
                  "input; give QUERIES as a file\n";
    return 2;
  }
  std::ifstream file;
  std::istream* in = st.io.in;
  if (!queriesfromstdin) {
    // A directory opens as a stream that reads nothing, so it is refused by
    // what it is.
    struct stat info {};
    errno = 0;
    if (::stat(queries.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
      file.open(queries, std::ios::binary);
    if (!file.is_open()) {
      *st.io.err << "veltran retrieve: cannot read " << queries << ": "
                 << reasontext(unreadableerror(queries, errno)) << "\n";
      return 1;
    }
    in = &file;
  }
  if (casesfromstdin) {
    const std::string text(std::istreambuf_iterator<char>(*st.io.in), {});
    loadcasebase(st, std::string(STDINNAME), text);
  } else {
    loadquietly(st, casefile);
  }

  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<engine::querystate>> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.push_back(std::make_unique<engine::querystate>(st.kb));

  const std::size_t batch = BATCHPERTHREAD * threads;
  std::vector<std::string> lines;
  std::vector<std::optional<std::string>> results;
  std::vector<char> failed;
  std::size_t lineno = 1;
  bool anyfailed = false;
  std::ostream& out = *st.io.out;
  std::string line;
  for (bool more = true; more;) {
    lines.clear();
    while (lines.size() < batch && (more = static_cast<bool>(std::getline(*in, line))))
      lines.push_back(line);
    if (lines.empty()) break;
    answerbatch(workers, lines, lineno, results, failed);
    lineno += lines.size();
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (!results[i]) continue;
      out << *results[i] << '\n';
      anyfailed = anyfailed || failed[i];
    }
    out.flush();
  }
  return anyfailed ? 1 : 0;
}

}  // namespace veltran::frontends
