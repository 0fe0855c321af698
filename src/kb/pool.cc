#include <sys/mman.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

#include "kb/records.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELTRAN_PLAIN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRAN_PLAIN_HEAP 1
#endif
#endif

namespace veltran {

#ifdef VELTRAN_PLAIN_HEAP

void* poolallocate(std::size_t size) { return ::operator new(size); }
void poolrelease(void* slot, std::size_t) noexcept { ::operator delete(slot); }

#else

namespace {

constexpr std::size_t GRAIN = 8;              // slot sizes are multiples of this
constexpr std::size_t LARGEST = 256;          // larger records use the general heap
constexpr std::size_t WINDOW = 2u << 20;      // pages are made present this many bytes at a time
constexpr std::size_t FIRSTCHUNK = WINDOW;    // the first mapping; each next one is twice
constexpr std::size_t LASTCHUNK = 64u << 20;  // as large, up to this

// Huge pages are asked for only while they come cheap (see slotpool).
constexpr std::uint64_t SMALLGUESS = 1000000;  // ns for a window of small pages, until measured
constexpr std::size_t FIRSTPAUSE = 32;         // windows of small pages after huge ones were dear
constexpr std::size_t LASTPAUSE = 1024;

struct freeslot {
  freeslot* next;
};

std::uint64_t nanoseconds() noexcept {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// Each thread takes slots from a pool of its own, so that threads running
// consultations side by side never wait for one another. A slot freed on
// another thread than the one that made it simply joins that thread's free
// lists: all slots are plain memory that is never given back. What a thread
// holds when it ends goes to a common depot, from which new pools refill.
//
// A pool's memory is mapped in chunks that grow with the casebase, and the pages
// of a chunk are made present a window (one huge page) at a time, one system
// call for a window, rather than one page fault per page as the slots reach
// them. Memory is never given back: freed slots are reused.
//
// Huge pages cost next to nothing where the system has free ones at hand,
// and far more than small pages where it must first gather free memory into
// one (or, in a virtual machine, have the host supply it). So the pool times
// each window: it asks for huge pages while a window of them costs at most a
// quarter more than a window of small pages (huge pages then still pay for
// themselves: fewer misses of the address cache, and a quicker exit), and
// otherwise makes the next windows of small pages, trying huge ones again
// after a pause that doubles each time they are still dear. The start-up is
// then never much slower than with small pages alone, whatever state the
// machine is in.
struct slotpool {
  freeslot* free[LARGEST / GRAIN + 1] = {};
  char* cursor = nullptr;
  char* end = nullptr;        // of the pages made present
  char* mappedend = nullptr;  // of the current chunk
  std::size_t nextchunk = FIRSTCHUNK;
  std::uint64_t smallcost = SMALLGUESS;  // ns per window, a running mean
  std::uint64_t hugecost = 0;            // ns per window, a running mean; 0: not yet measured
  std::size_t smallleft = 0;             // windows of small pages still to make
  std::size_t pause = FIRSTPAUSE;
  int advised = -1;  // the huge-page advice given for the rest of the chunk; -1: none yet

  void* take(std::size_t size) {
    const std::size_t cls = (size + GRAIN - 1) / GRAIN;
    if (freeslot* slot = free[cls]) {
      free[cls] = slot->next;
      return slot;
    }
    const std::size_t bytes = cls * GRAIN;
    if (static_cast<std::size_t>(end - cursor) < bytes) {
      if (static_cast<std::size_t>(mappedend - cursor) < bytes && fromdepot(cls)) return take(size);
      refill(bytes);
    }
    void* slot = cursor;
    cursor += bytes;
    return slot;
  }

  void give(void* slot, std::size_t size) noexcept {
    const std::size_t cls = (size + GRAIN - 1) / GRAIN;
    auto* f = static_cast<freeslot*>(slot);
    f->next = free[cls];
    free[cls] = f;
  }

  // Free slots of the class, or present memory, left by pools whose threads
  // have ended; false when the depot has neither.
  bool fromdepot(std::size_t cls);

  // Room for `bytes` more at the cursor: the next window of the chunk, or a
  // new chunk (the few bytes left at the end of the old one stay unused).
  void refill(std::size_t bytes) {
    if (static_cast<std::size_t>(mappedend - cursor) < bytes) newchunk();
    bringin(end);
    end += WINDOW;
  }

  // A chunk that starts on a window's boundary, so that each window can be
  // one huge page.
  void newchunk() {
    const std::size_t size = nextchunk;
    void* raw =
        ::mmap(nullptr, size + WINDOW, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = (at + WINDOW - 1) & ~static_cast<std::uintptr_t>(WINDOW - 1);
    if (start > at) ::munmap(raw, start - at);
    if (start - at < WINDOW) ::munmap(reinterpret_cast<char*>(start + size), WINDOW - (start - at));
    if (nextchunk < LASTCHUNK) nextchunk *= 2;
    cursor = end = reinterpret_cast<char*>(start);
    mappedend = cursor + size;
    advised = -1;
  }

  // Makes the window's pages present. (Where the system cannot, on an older
  // kernel, they come one fault at a time as the slots reach them.)
  void bringin(char* window) {
    const bool huge = smallleft == 0;
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
    // The advice is given where it changes, not for each window: each
    // change splits the mapping, which waits until no other thread is
    // bringing in pages, and makes every later one wait for it.
    const int advice = huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE;
    if (advice != advised) {
      ::madvise(window, static_cast<std::size_t>(mappedend - window), advice);
      advised = advice;
    }
#endif
    const std::uint64_t before = nanoseconds();
    ::madvise(window, WINDOW, MADV_POPULATE_WRITE);
    const std::uint64_t cost = nanoseconds() - before;
    if (!huge) {
      smallcost = (3 * smallcost + cost) / 4;
      --smallleft;
      return;
    }
    hugecost = hugecost == 0 ? cost : (3 * hugecost + cost) / 4;
    if (hugecost > smallcost + smallcost / 4) {
      smallleft = pause;
      pause = pause < LASTPAUSE ? 2 * pause : LASTPAUSE;
      hugecost = 0;
    } else if (pause > FIRSTPAUSE) {
      pause /= 2;
    }
  }
};

// The free slots and unused present memory of pools whose threads have
// ended.
struct pooldepot {
  std::mutex mutex;
  freeslot* free[LARGEST / GRAIN + 1] = {};
  std::vector<std::pair<char*, char*> > spans;
};

pooldepot& depot() {
  static pooldepot* instance = new pooldepot;  // never destroyed: records may outlive statics
  return *instance;
}

// Constant-initialised, so that reaching it costs no check of its own.
thread_local slotpool localpool;

// Hands the thread's pool to the depot when the thread ends.
struct poolreturn {
  ~poolreturn() {
    pooldepot& d = depot();
    std::lock_guard lock(d.mutex);
    for (std::size_t c = 0; c <= LARGEST / GRAIN; ++c) {
      freeslot* f = localpool.free[c];
      if (!f) continue;
      freeslot* last = f;
      while (last->next) last = last->next;
      last->next = d.free[c];
      d.free[c] = f;
      localpool.free[c] = nullptr;
    }
    if (localpool.end - localpool.cursor >= static_cast<std::ptrdiff_t>(LARGEST))
      d.spans.emplace_back(localpool.cursor, localpool.end);
    localpool.cursor = localpool.end = localpool.mappedend = nullptr;
  }
};

bool slotpool::fromdepot(std::size_t cls) {
  thread_local poolreturn registered;  // made on the first refill of each thread
  (void)registered;
  pooldepot& d = depot();
  std::lock_guard lock(d.mutex);
  if (d.free[cls]) {
    free[cls] = d.free[cls];
    d.free[cls] = nullptr;
    return true;
  }
  while (!d.spans.empty()) {
    auto [from, to] = d.spans.back();
    d.spans.pop_back();
    if (static_cast<std::size_t>(to - from) >= cls * GRAIN) {
      // The rest of the current window stays unused; the span is present
      // memory, so no window of it needs bringing in.
      cursor = from;
      end = mappedend = to;
      return true;
    }
  }
  return false;
}

slotpool& pool() { return localpool; }

}  // namespace

void* poolallocate(std::size_t size) {
  if (size > LARGEST) return ::operator new(size);
  return pool().take(size);
}

void poolrelease(void* slot, std::size_t size) noexcept {
  if (!slot) return;
  if (size > LARGEST) {
    ::operator delete(slot);
    return;
  }
  pool().give(slot, size);
}

#endif

}  // namespace veltran
