#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

#include "kb/records.h"
#include "kb/threadexit.h"

namespace veltran {

#ifdef VELTRAN_PLAIN_HEAP

void* poolallocate(std::size_t size) { return ::operator new(size); }
void poolrelease(void* slot, std::size_t) noexcept { ::operator delete(slot); }

#else

namespace pooling {
char* region = nullptr;
}

namespace {

using pooling::CLASSES;
using pooling::GRAIN;
using pooling::LARGEST;

constexpr std::size_t WINDOW = 2u << 20;        // pages are made present this many bytes at a time
constexpr std::size_t SMALLSTEP = 256u << 10;   // a window of small pages in steps of this
constexpr std::size_t FIRSTSTEP = 64u << 10;    // but the first window of a part in smaller steps
constexpr std::size_t FIRSTCHUNK = WINDOW;      // a part's first chunk; each next one is twice
constexpr std::size_t LASTCHUNK = 64u << 20;    // as large, up to this
constexpr std::size_t MOSTBYTES = GRAIN << 32;  // what a 32-bit number of GRAIN units reaches

// Huge pages are asked for only while they come cheap (see slotpool).
constexpr std::uint64_t SMALLGUESS = 1000000;  // ns for a window of small pages, until measured
constexpr std::size_t FIRSTPAUSE = 32;         // windows of small pages after huge ones were dear
constexpr std::size_t LASTPAUSE = 1024;

std::uint64_t nanoseconds() noexcept {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// A free slot holds the address of the next free one of its class.
char* nextfree(char* slot) noexcept {
  char* next;
  std::memcpy(&next, slot, sizeof next);
  return next;
}
void setnextfree(char* slot, char* next) noexcept { std::memcpy(slot, &next, sizeof next); }

// Every slot comes from one region of address space, reserved (not yet
// usable) on the first use: as large as a link reaches, or half that, and so
// on, while the system refuses. Under a limit of address space the region
// takes three quarters of what is still free under it, which leaves the
// general heap, the threads' stacks and the rest a quarter. Threads take
// chunks of it one after another, for one size class each; a chunk is made
// usable when taken.
struct regionuse {
  std::mutex mutex;
  std::size_t taken = 0;  // bytes given out as chunks
  std::size_t size = 0;   // bytes reserved; 0: not yet
};

regionuse& regionof() {
  static regionuse* instance = new regionuse;  // never destroyed: records may outlive statics
  return *instance;
}

// The address space still free under a limit of `limit` bytes.
std::size_t addressroom(std::size_t limit) {
  std::size_t pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const std::size_t used = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return used < limit ? limit - used : 0;
}

void reserve(regionuse& r) {
  std::size_t size = MOSTBYTES;
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    size = std::min<std::size_t>(size, addressroom(limit.rlim_cur) / 4 * 3);
  size &= ~(WINDOW - 1);
  for (; size >= WINDOW; size = (size / 2) & ~(WINDOW - 1)) {
    // A window more, so that the region starts on a window's boundary and
    // each window can be one huge page.
    void* raw = ::mmap(nullptr, size + WINDOW, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) continue;
    const auto at = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = (at + WINDOW - 1) & ~static_cast<std::uintptr_t>(WINDOW - 1);
    if (start > at) ::munmap(raw, start - at);
    if (start - at < WINDOW) ::munmap(reinterpret_cast<char*>(start + size), WINDOW - (start - at));
    pooling::region = reinterpret_cast<char*>(start);
    r.size = size;
    return;
  }
  throw std::bad_alloc();
}

// The part of the region that one thread gives slots of one class from: slots at
// `cursor`, present memory up to `end`, a usable chunk up to `mappedend`.
struct part {
  char* free = nullptr;
  char* cursor = nullptr;
  char* end = nullptr;
  char* mappedend = nullptr;
  char* chunk = nullptr;  // where the part's first chunk starts
  std::size_t nextchunk = FIRSTCHUNK;
  int advised = -1;    // the huge-page advice given for the rest of the chunk; -1: none yet
  bool small = false;  // the current window is of small pages
  std::uint64_t windowcost = 0;  // ns spent on its steps so far
};

// Each thread takes slots from parts of its own, so that threads running
// consultations side by side never wait for one another. A slot freed on
// another thread than the one that made it simply joins that thread's free
// lists: all slots are plain memory that is never given back. What a thread
// holds when it ends goes to a common depot, from which new parts refill.
//
// A part's memory is taken in chunks that grow with the casebase, and the
// pages of a chunk are made present a window (one huge page) at a time, one
// system call for a window, rather than one page fault per page as the
// slots reach them. (A part's first window is made present in smaller steps,
// so that a thread that makes a few records of a size does not hold a whole
// window of each.) Memory is never given back: freed slots are reused.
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
  part parts[CLASSES];
  std::uint64_t smallcost = SMALLGUESS;  // ns per window, a running mean
  std::uint64_t hugecost = 0;            // ns per window, a running mean; 0: not yet measured
  std::size_t smallleft = 0;             // windows of small pages still to make
  std::size_t pause = FIRSTPAUSE;

  // The next slot of the class: a free one, else one from present memory;
  // refill() does the rest, out of the way of this path.
  void* take(std::size_t cls) {
    part& p = parts[cls];
    if (char* slot = p.free) {
      p.free = nextfree(slot);
      return slot;
    }
    const std::size_t bytes = cls * GRAIN;
    if (static_cast<std::size_t>(p.end - p.cursor) < bytes) return refill(cls);
    char* slot = p.cursor;
    p.cursor += bytes;
    return slot;
  }

  [[gnu::noinline]] void* refill(std::size_t cls) {
    part& p = parts[cls];
    const std::size_t bytes = cls * GRAIN;
    if (static_cast<std::size_t>(p.mappedend - p.cursor) < bytes) {
      if (fromdepot(cls)) return take(cls);
      newchunk(cls);
    }
    bringin(p);
    char* slot = p.cursor;
    p.cursor += bytes;
    return slot;
  }

  void give(void* slot, std::size_t cls) noexcept {
    part& p = parts[cls];
    setnextfree(static_cast<char*>(slot), p.free);
    p.free = static_cast<char*>(slot);
  }

  // Free slots of the class, or a part left by a thread that has ended;
  // false when the depot has neither.
  bool fromdepot(std::size_t cls);

  // The next chunk of the region for the class (what is left of the old one,
  // less than a slot, stays unused).
  void newchunk(std::size_t cls) {
    part& p = parts[cls];
    const std::size_t bytes = cls * GRAIN;
    regionuse& r = regionof();
    char* start;
    std::size_t size = p.nextchunk;
    {
      std::lock_guard lock(r.mutex);
      if (r.size == 0) reserve(r);
      const std::size_t left = r.size - r.taken;
      if (left < size) size = left;
      if (size < 2 * bytes) throw std::bad_alloc();
      start = pooling::region + r.taken;
      r.taken += size;
    }
    if (::mprotect(start, size, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
    if (p.nextchunk < LASTCHUNK) p.nextchunk *= 2;
    if (!p.chunk) p.chunk = start;
    // Chunks start on a window's boundary, so slots of a multiple of 8 bytes
    // lie on 8-byte boundaries. Nothing may stand at the region's start,
    // whose number means no record.
    p.cursor = start == pooling::region ? start + bytes : start;
    p.end = start;
    p.mappedend = start + size;
    p.advised = -1;
  }

  // Gives the advice to the rest of the part's chunk where it changes, not
  // for each window: each change splits the mapping, which waits until no
  // other thread is bringing in pages and makes every later one wait for it.
  static void advise(part& p, char* from, [[maybe_unused]] bool huge) {
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
    const int advice = huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE;
    if (advice == p.advised) return;
    ::madvise(from, static_cast<std::size_t>(p.mappedend - from), advice);
    p.advised = advice;
#else
    (void)p;
    (void)from;
#endif
  }

  // Makes the part's next pages present, never past its chunk. (Where the
  // system cannot, on an older kernel, they come one fault at a time as the
  // slots reach them.)
  void bringin(part& p) {
    char* window = p.end;
    const std::size_t left = static_cast<std::size_t>(p.mappedend - window);
    const std::size_t made = static_cast<std::size_t>(window - p.chunk);
    if (made < WINDOW) {
      const std::size_t step = std::min(made < FIRSTSTEP ? FIRSTSTEP : made, left);
      advise(p, window, false);
      ::madvise(window, step, MADV_POPULATE_WRITE);
      p.end += step;
      return;
    }
    const bool atboundary = (reinterpret_cast<std::uintptr_t>(window) & (WINDOW - 1)) == 0;
    if (atboundary) {
      p.small = smallleft != 0;
      p.windowcost = 0;
      advise(p, window, !p.small);
    } else if (!p.small) {
      // A part handed on in the middle of a window (by a thread that ended)
      // goes on in small steps to the window's end.
      p.small = true;
      p.windowcost = 0;
      advise(p, window, false);
    }
    if (p.small) {
      // Small pages come a step at a time, so that the window a thread
      // stops in holds little present memory that no record uses (many
      // threads reading a casebase side by side each stop in one per size).
      const std::size_t step = std::min(SMALLSTEP, left);
      const std::uint64_t before = nanoseconds();
      ::madvise(window, step, MADV_POPULATE_WRITE);
      p.windowcost += nanoseconds() - before;
      p.end += step;
      if ((reinterpret_cast<std::uintptr_t>(p.end) & (WINDOW - 1)) == 0) {
        smallcost = (3 * smallcost + p.windowcost) / 4;
        if (smallleft > 0) --smallleft;
      }
      return;
    }
    const std::size_t step = std::min(WINDOW, left);
    const std::uint64_t before = nanoseconds();
    ::madvise(window, step, MADV_POPULATE_WRITE);
    const std::uint64_t cost = nanoseconds() - before;
    p.end += step;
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

// The free slots and the parts of pools whose threads have ended.
struct pooldepot {
  std::mutex mutex;
  char* free[CLASSES] = {};
  std::vector<part> parts[CLASSES];
};

pooldepot& depot() {
  static pooldepot* instance = new pooldepot;  // never destroyed: records may outlive statics
  return *instance;
}

// Constant-initialised, so that reaching it costs no check of its own.
thread_local slotpool localpool;

// The first page boundary at or after `at`.
char* pageup(char* at) noexcept {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto address = reinterpret_cast<std::uintptr_t>(at);
  return at + ((page - address % page) % page);
}

// Hands the thread's pool to the depot when the thread ends.
void returnpool(void*) {
  try {
    pooldepot& d = depot();
    std::lock_guard lock(d.mutex);
    for (std::size_t c = 0; c < CLASSES; ++c) {
      part& p = localpool.parts[c];
      if (char* f = p.free) {
        char* last = f;
        while (char* next = nextfree(last)) last = next;
        setnextfree(last, d.free[c]);
        d.free[c] = f;
      }
      // The rest of the chunk serves another thread. Its present pages past
      // the last slot given out are given back first: threads that read a
      // casebase side by side each end inside a window of every size they
      // made, which would otherwise stay present, unused, as long as the
      // process lives. (The pages come again, a step at a time, when the
      // rest is taken.)
      if (p.end > p.cursor) {
        char* const kept = pageup(p.cursor);
        if (kept < p.end && ::madvise(kept, static_cast<std::size_t>(p.end - kept), MADV_DONTNEED) == 0)
          p.end = kept;
      }
      if (p.mappedend && p.mappedend - p.cursor >= static_cast<std::ptrdiff_t>(c * GRAIN)) {
        part rest;
        rest.cursor = p.cursor;
        rest.end = p.end;
        rest.mappedend = p.mappedend;
        rest.chunk = p.chunk;
        rest.nextchunk = p.nextchunk;
        d.parts[c].push_back(rest);
      }
      p = part{};
    }
  } catch (...) {
    // No room to keep the rest of a chunk: it is left unused.
  }
}

bool slotpool::fromdepot(std::size_t cls) {
  // Armed on the first refill of each thread, through a thread-exit key
  // rather than a thread_local with a destructor: see kb/threadexit.h.
  thread_local bool armed = false;
  if (!armed) {
    static const threadexit returned(returnpool);
    returned.arm(&localpool);
    armed = true;
  }
  pooldepot& d = depot();
  std::lock_guard lock(d.mutex);
  part& p = parts[cls];
  if (d.free[cls]) {
    p.free = d.free[cls];
    d.free[cls] = nullptr;
    return true;
  }
  if (d.parts[cls].empty()) return false;
  const part rest = d.parts[cls].back();
  d.parts[cls].pop_back();
  p.cursor = rest.cursor;
  p.end = rest.end;
  p.mappedend = rest.mappedend;
  p.chunk = rest.chunk;
  if (rest.nextchunk > p.nextchunk) p.nextchunk = rest.nextchunk;
  return true;
}

}  // namespace

void* poolallocate(std::size_t size) {
  if (size > LARGEST) return ::operator new(size);
  return localpool.take(pooling::classof(size));
}

void poolrelease(void* slot, std::size_t size) noexcept {
  if (!slot) return;
  if (size > LARGEST) {
    ::operator delete(slot);
    return;
  }
  localpool.give(slot, pooling::classof(size));
}

#endif

}  // namespace veltran
