#include <cstdlib>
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

// The pool is shared by every state of the process, like the heap itself;
// the shell is single-threaded.
struct slotpool {
  freeslot* free[LARGEST / GRAIN + 1] = {};
  char* cursor = nullptr;
  char* end = nullptr;

  void* take(std::size_t size) {
    const std::size_t cls = (size + GRAIN - 1) / GRAIN;
    if (freeslot* slot = free[cls]) {
      free[cls] = slot->next;
      return slot;
    }
    const std::size_t bytes = cls * GRAIN;
    if (static_cast<std::size_t>(end - cursor) < bytes) refill();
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

  void refill() {
    void* chunk = ::mmap(nullptr, CHUNK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (chunk == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    ::madvise(chunk, CHUNK, MADV_HUGEPAGE);
#endif
    cursor = static_cast<char*>(chunk);
    end = cursor + CHUNK;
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
