#include <cstdlib>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <vector>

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

constexpr std::size_t GRAIN = 8;           // slot sizes are multiples of this
constexpr std::size_t LARGEST = 256;       // larger records use the general heap
constexpr std::size_t CHUNK = 8u << 20;    // memory is mapped in chunks of 8 MiB

struct freeslot {
  freeslot* next;
};

// Each thread takes slots from a pool of its own, so that threads running
// consultations side by side never wait for one another. A slot freed on
// another thread than the one that made it simply joins that thread's free
// lists: all slots are plain memory that is never given back. What a thread
// holds when it ends goes to a common depot, from which new pools refill.
struct slotpool {
  freeslot* free[LARGEST / GRAIN + 1];
  char* cursor;
  char* end;

  void* take(std::size_t size) {
    const std::size_t cls = (size + GRAIN - 1) / GRAIN;
    if (freeslot* slot = free[cls]) {
      free[cls] = slot->next;
      return slot;
    }
    const std::size_t bytes = cls * GRAIN;
    if (static_cast<std::size_t>(end - cursor) < bytes) refill(cls);
    if (freeslot* slot = free[cls]) {  // the depot may have given free slots
      free[cls] = slot->next;
      return slot;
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

  void refill(std::size_t cls);
};

// The free slots and unused chunk ends of pools whose threads have ended.
struct pooldepot {
  std::mutex mutex;
  freeslot* free[LARGEST / GRAIN + 1] = {};
  std::vector<std::pair<char*, char*>> spans;
};

pooldepot& depot() {
  static pooldepot* instance = new pooldepot;  // never destroyed: records may outlive statics
  return *instance;
}

// Trivially constructed, so that reaching it costs no check of its own.
thread_local slotpool localpool = {};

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
    localpool.cursor = localpool.end = nullptr;
  }
};

void slotpool::refill(std::size_t cls) {
  thread_local poolreturn registered;  // made on the first refill of each thread
  (void)registered;
  {
    pooldepot& d = depot();
    std::lock_guard lock(d.mutex);
    if (d.free[cls]) {
      free[cls] = d.free[cls];
      d.free[cls] = nullptr;
      return;
    }
    if (!d.spans.empty()) {
      cursor = d.spans.back().first;
      end = d.spans.back().second;
      d.spans.pop_back();
      if (static_cast<std::size_t>(end - cursor) >= cls * GRAIN) return;
    }
  }
  void* chunk = ::mmap(nullptr, CHUNK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (chunk == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  ::madvise(chunk, CHUNK, MADV_HUGEPAGE);
#endif
  cursor = static_cast<char*>(chunk);
  end = cursor + CHUNK;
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
