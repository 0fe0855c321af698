#include "kb/sharing.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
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

namespace {

// Threads kept for inpool: each waits for the next piece of work, takes its
// items with the calling thread, and reports when it has none left.
class keptthreads {
 public:
  // Runs the work on up to `threads` threads (this one among them); false
  // when another call has the threads.
  bool run(std::size_t count, unsigned threads, const std::function<bool(std::size_t)>& work) {
    std::unique_lock<std::mutex> mine(user_, std::try_to_lock);
    if (!mine.owns_lock()) return false;
    const std::size_t helpers = std::min<std::size_t>(threads, count) - 1;
    try {
      while (started_ < helpers) {
        std::thread([this] { serve(); }).detach();
        ++started_;
      }
    } catch (const std::exception&) {
      // No more threads to be had: those there are do it all.
    }
    const sharedinterning shared;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      work_ = &work;
      count_ = count;
      next_.store(0, std::memory_order_relaxed);
      stopped_.store(false, std::memory_order_relaxed);
      failure_ = nullptr;
      wanted_ = std::min(helpers, started_);
      busy_ = wanted_;
      ++generation_;
    }
    wake_.notify_all();
    take();
    {
      std::unique_lock<std::mutex> hold(mutex_);
      done_.wait(hold, [this] { return busy_ == 0; });
      work_ = nullptr;
    }
    if (failure_) std::rethrow_exception(failure_);
    return true;
  }

 private:
  void take() {
    try {
      for (;;) {
        if (stopped_.load(std::memory_order_relaxed)) return;
        const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= count_) return;
        if (!(*work_)(i)) stopped_.store(true, std::memory_order_relaxed);
      }
    } catch (...) {
      stopped_.store(true, std::memory_order_relaxed);
      const std::lock_guard<std::mutex> hold(failing_);
      if (!failure_) failure_ = std::current_exception();
    }
  }

  void serve() {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(mutex_);
        wake_.wait(hold, [&] { return generation_ != seen && wanted_ > 0; });
        seen = generation_;
        --wanted_;
      }
      take();
      std::lock_guard<std::mutex> hold(mutex_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::mutex user_;  // held by the call that has the threads
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::size_t started_ = 0;
  std::uint64_t generation_ = 0;
  std::size_t wanted_ = 0;  // helpers still to join this generation
  std::size_t busy_ = 0;    // helpers of this generation not yet done
  const std::function<bool(std::size_t)>* work_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stopped_{false};
  std::mutex failing_;
  std::exception_ptr failure_;
};

keptthreads& kept() {
  // Never destroyed: its threads wait for work until the process ends.
  static keptthreads* threads = new keptthreads;
  return *threads;
}

}  // namespace

void inpool(std::size_t count, unsigned threads, const std::function<bool(std::size_t)>& work) {
  if (threads <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i)
      if (!work(i)) break;
    return;
  }
  if (!kept().run(count, threads, work)) inparallel(count, threads, work);
}

bool inkeptthreads(std::size_t count, unsigned threads,
                   const std::function<bool(std::size_t)>& work) {
  if (threads <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i)
      if (!work(i)) break;
    return true;
  }
  return kept().run(count, threads, work);
}

}  // namespace veltran
