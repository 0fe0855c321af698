// Load for `veltran serve` on loopback: requests per second and latency
// percentiles of POST /retrieve with several clients at once, bounded in
// count and in time; or a soak of requests with texts that are all distinct,
// with the server's resident memory along the way.
//
//   bench_serve PORT QUERIES CLIENTS COUNT SECONDS
//       the queries of the file (one JSON object a line) in turn
//   bench_serve PORT - CLIENTS COUNT SECONDS --soak PID
//       distinct texts: retrievals, refused queries and refused additions;
//       the resident memory of process PID after the first 1,000 requests,
//       a few times more up to 50,000, every 100,000 and at the end
//
// It only ever connects to 127.0.0.1.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontends/httpclient.h"

namespace {

using clock_type = std::chrono::steady_clock;

long residentkb(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Request i of the soak: nine in ten are retrievals whose display text and
// description hold words never sent before; one in twenty a query with an
// unknown field of a new name, one in twenty an addition refused for a
// symbol of a new name.
struct request {
  const char* path;
  std::string body;
  int expected;
};

request soakrequest(long i) {
  const std::string n = std::to_string(i);
  switch (i % 20) {
    case 0:
      return {"/retrieve", R"({"problem": {"field)" + n + R"(": 1}})", 400};
    case 1:
      return {"/cases",
              R"({"name": "case)" + n + R"(", "case": {"problem": {"symptom": "sym)" + n +
                  R"("}, "solution": {"advice": "text )" + n + R"("}}})",
              400};
    default:
      return {"/retrieve",
              R"({"id": )" + n +
                  R"(, "problem": {"model": "laser", "symptom": "streaks", "pages": )" +
                  std::to_string(i % 300) + R"(, "display": "code E)" + n +
                  R"(", "replaced": ["toner", "part)" + n + R"("], "keywords": "grey w)" + n +
                  R"( lines down the page"}})",
              200};
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: bench_serve PORT QUERIES CLIENTS COUNT SECONDS [--soak PID]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string queriesfile = argv[2];
  const int clients = std::max(1, std::atoi(argv[3]));
  const long count = std::atol(argv[4]);
  const double seconds = std::atof(argv[5]);
  const bool soak = argc >= 8 && std::string(argv[6]) == "--soak";
  const long pid = soak ? std::atol(argv[7]) : 0;

  std::vector<std::string> queries;
  if (!soak) {
    std::ifstream in(queriesfile);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) queries.push_back(line);
    if (queries.empty()) {
      std::fprintf(stderr, "bench_serve: no queries in %s\n", queriesfile.c_str());
      return 2;
    }
  }

  std::atomic<long> next{0}, done{0}, errors{0};
  std::mutex merge;
  std::vector<double> latencies;  // milliseconds
  std::mutex report;
  const auto start = clock_type::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  auto checkpoint = [&](long finished) {
    if (!soak) return;
    if (finished == 1000 || finished == 2000 || finished == 5000 || finished == 10000 ||
        finished == 20000 || finished == 50000 || finished % 100000 == 0) {
      std::lock_guard<std::mutex> hold(report);
      std::printf("  after %8ld requests: resident %ld kB\n", finished, residentkb(pid));
      std::fflush(stdout);
    }
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t)
    threads.emplace_back([&] {
      veltran::testing::httpclient c("127.0.0.1", port);
      c.set_read_timeout(60, 0);
      std::vector<double> mine;
      for (;;) {
        const long i = next.fetch_add(1);
        if (i >= count || clock_type::now() > deadline) break;
        request r =
            soak ? soakrequest(i)
                 : request{"/retrieve", queries[static_cast<std::size_t>(i) % queries.size()], 200};
        const auto before = clock_type::now();
        auto res = c.Post(r.path, r.body, "application/json");
        const auto after = clock_type::now();
        if (!res || res->status != r.expected) ++errors;
        mine.push_back(std::chrono::duration<double, std::milli>(after - before).count());
        checkpoint(done.fetch_add(1) + 1);
      }
      std::lock_guard<std::mutex> hold(merge);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  for (std::thread& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();

  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&](double p) {
    if (latencies.empty()) return 0.0;
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(latencies.size() - 1));
    return latencies[i];
  };
  std::printf(
      "  %2d clients: %7zu requests in %6.2f s: %9.1f req/s, p50 %8.3f ms, p99 %8.3f ms, "
      "unexpected answers %ld\n",
      clients, latencies.size(), elapsed, static_cast<double>(latencies.size()) / elapsed,
      percentile(0.50), percentile(0.99), errors.load());
  if (soak) std::printf("  at the end: resident %ld kB\n", residentkb(pid));
  return errors == 0 ? 0 : 1;
}
