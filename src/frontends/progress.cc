#include "frontends/progress.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "engine/query.h"
#include "kb/state.h"

namespace veltran::evaluation {

namespace {

constexpr int BARWIDTH = 30;

std::string clock(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  if (s >= 3600) return format("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return format("%ld:%02ld", s / 60, s % 60);
}

}  // namespace

progressbar::progressbar(std::ostream& out, std::size_t total, bool enabled)
    : out_(out),
      total_(total),
      enabled_(enabled),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

std::string progressbar::render(std::size_t done, std::size_t total, double elapsed) {
  const double part = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  const int filled = static_cast<int>(part * BARWIDTH);
  std::string bar(1, '[');
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(BARWIDTH - filled), ' ');
  bar += "] ";
  bar += format("%zu/%zu", done, total);
  if (done > 0 && done < total)
    bar += "  " + clock(elapsed / static_cast<double>(done) * static_cast<double>(total - done)) +
           " left";
  return bar;
}

void progressbar::update(std::size_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_ < std::chrono::milliseconds(100) && done < total_) return;
  last_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  out_ << "\r" << render(done, total_, elapsed) << "\033[K" << std::flush;
  drawn_ = true;
}

void progressbar::finish() {
  if (!enabled_ || !drawn_) return;
  out_ << "\r\033[K" << std::flush;
  drawn_ = false;
}

void eachquery(state& st, std::size_t count, unsigned threads, progressbar& bar,
               const std::function<void(state&, std::size_t)>& work, std::size_t offset) {
  bar.update(offset);
  const std::size_t workers = std::min<std::size_t>(std::max(1u, threads), count);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      work(st, i);
      bar.update(offset + i + 1);
    }
    return;
  }

  // Each worker has a state of its own over the one knowledge base, made
  // before any worker starts; each takes the next i not yet taken, so what
  // work does with i does not depend on which thread ran it.
  std::vector<std::unique_ptr<engine::querystate>> states;
  for (std::size_t w = 0; w < workers; ++w)
    states.push_back(std::make_unique<engine::querystate>(st.kb));
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::mutex faultlock;
  std::exception_ptr fault;
  auto run = [&](state& own) {
    try {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) {
        work(own, i);
        done.fetch_add(1, std::memory_order_release);
      }
    } catch (...) {
      const std::lock_guard<std::mutex> hold(faultlock);
      if (!fault) fault = std::current_exception();
      next = count;  // the others stop too
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(run, std::ref(states[w]->st));
  while (done.load(std::memory_order_acquire) < count) {
    {
      const std::lock_guard<std::mutex> hold(faultlock);
      if (fault) break;
    }
    bar.update(offset + done.load(std::memory_order_acquire));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (std::thread& t : pool) t.join();
  if (fault) std::rethrow_exception(fault);
  bar.update(offset + count);
}

std::vector<queryresult> runqueries(state& st, const std::vector<const caseinst*>& queries,
                                    const std::string& field, bool adapt, unsigned threads,
                                    progressbar& bar) {
  // Each result goes in its query's place, so the order of the results does
  // not depend on the number of threads.
  std::vector<queryresult> results(queries.size());
  eachquery(st, queries.size(), threads, bar, [&](state& own, std::size_t i) {
    results[i] = runquery(own, *queries[i], field, adapt);
  });
  return results;
}

}  // namespace veltran::evaluation
