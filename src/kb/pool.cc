#include <sys/mman.h>

#include <cstdlib>
#include <new>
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
constexpr std::size_t FIRSTCHUNK = 1u << 20;  // the first mapping; each next one is twice
constexpr std::size_t LASTCHUNK = 64u << 20;  // as large, up to this
constexpr std::size_t WINDOW = 2u << 20;      // pages are brought in this many bytes at a time

struct freeslot {
  freeslot* next;
};

// The pool is shared by every state of the process, like the heap itself.
//
// Its memory is mapped in chunks that grow with the casebase, and the pages
// of a chunk are made present a window at a time, one system call for a
// window, rather than one page fault per page as the slots reach them.
// Nothing depends on huge pages: where the system has them to spare it may
// use them, and where it has none the start-up costs the same. (Asking for
// huge pages would make each fault wait while the system gathers free
// memory into one, which on a busy machine costs far more than it saves.)
// Memory is never given back: freed slots are reused.
struct slotpool {
  freeslot* free[LARGEST / GRAIN + 1] = {};
  char* cursor = nullptr;
  char* end = nullptr;        // of the pages made present
  char* mappedend = nullptr;  // of the current chunk
  std::size_t nextchunk = FIRSTCHUNK;

  void* take(std::size_t size) {
    const std::size_t cls = (size + GRAIN - 1) / GRAIN;
    if (freeslot* slot = free[cls]) {
      free[cls] = slot->next;
      return slot;
    }
    const std::size_t bytes = cls * GRAIN;
    if (static_cast<std::size_t>(end - cursor) < bytes) refill(bytes);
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

  // Room for `bytes` more at the cursor: the next window of the chunk, or a
  // new chunk (the few bytes left at the end of the old one stay unused).
  void refill(std::size_t bytes) {
    if (static_cast<std::size_t>(mappedend - cursor) < bytes) {
      const std::size_t size = nextchunk;
      void* chunk =
          ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (chunk == MAP_FAILED) throw std::bad_alloc();
      if (nextchunk < LASTCHUNK) nextchunk *= 2;
      cursor = end = static_cast<char*>(chunk);
      mappedend = cursor + size;
    }
    char* upto = end + WINDOW < mappedend ? end + WINDOW : mappedend;
    // Where the system cannot do it (an older kernel), the pages come one
    // fault at a time as before.
    ::madvise(end, static_cast<std::size_t>(upto - end), MADV_POPULATE_WRITE);
    end = upto;
  }
};

slotpool& pool() {
  static slotpool* instance = new slotpool;  // never destroyed: records may outlive statics
  return *instance;
}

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
