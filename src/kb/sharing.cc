/*
 * Shares indexed work among threads and picks how many to use. The calling thread starts helpers,
 * runs the same loop as they do, then joins them before it reads the stored exception. An atomic
 * counter hands out the indices, so a slow item holds up only its own thread.
 */
#include "kb/sharing.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "kb/interned.h"

namespace veltran {

unsigned usableprocessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned workthreads() { return std::min(usableprocessors(), 32u); }

void inparallel(std::size_t count, unsigned threads, const std::function<bool(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  std::mutex failing;
  std::exception_ptr failure;  // the first exception a work threw
  auto take = [&] {
    try {
      for (;;) {
        if (stopped.load(std::memory_order_relaxed)) return;
        // Relaxed order is enough: the addition alone makes each index unique, and the joins make
        // the results visible to the caller.
        const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= count) return;
        if (!work(i)) stopped.store(true, std::memory_order_relaxed);
      }
    } catch (...) {
      stopped.store(true, std::memory_order_relaxed);
      const std::lock_guard hold(failing);
      if (!failure) failure = std::current_exception();
    }
  };
  const sharedinterning shared;
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min<std::size_t>(threads, count);
  try {
    helpers.reserve(wanted);
    // Starts at 1 because the caller takes a share: 8 threads for 3 items give wanted = 3, so two
    // helpers.
    for (std::size_t t = 1; t < wanted; ++t) helpers.emplace_back(take);
  } catch (const std::exception&) {
    // No more threads to be had (or no memory for them): those there are
    // do it all.
  }
  take();
  for (std::thread& h : helpers) h.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace veltran
