#include "reader/casetext.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace veltran {

namespace {

std::size_t pagesize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t roundup(std::size_t n) { return (n + pagesize() - 1) / pagesize() * pagesize(); }

// How far ahead of the reader the file's pages are brought in, and the
// smallest step in which that is done (each step is one system call).
constexpr std::size_t AHEAD = 32u << 20;
constexpr std::size_t BRINGSTEP = 8u << 20;

// Closes the descriptor on every way out of load.
struct descriptor {
  int fd;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The mapped files of the process. A file truncated while it is mapped
// raises SIGBUS where its pages are gone; the handler maps zero pages over
// the rest of that file's text, so that the reader finds zero bytes there.
// A SIGBUS anywhere else gets the handling it had before.
constexpr int GUARDS = 16;

struct guard {
  std::atomic<char*> begin{nullptr};  // null: the slot is free
  std::atomic<char*> end{nullptr};
};

guard guards[GUARDS];
struct sigaction previousbus {};
std::once_flag businstalled;

void onbus(int, siginfo_t* info, void*) {
  char* const at = static_cast<char*>(info->si_addr);
  for (guard& g : guards) {
    char* const begin = g.begin.load(std::memory_order_acquire);
    char* const end = g.end.load(std::memory_order_acquire);
    if (begin == nullptr || at < begin || at >= end) continue;
    const std::uintptr_t mask = ~static_cast<std::uintptr_t>(pagesize() - 1);
    char* const page = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(at) & mask);
    if (::mmap(page, static_cast<std::size_t>(end - page), PROT_READ,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED)
      return;
    break;
  }
  // Not a mapped case file: the fault happens again under the old handling.
  ::sigaction(SIGBUS, &previousbus, nullptr);
}

void installbus() {
  struct sigaction action {};
  action.sa_sigaction = onbus;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &previousbus);
}

std::mutex guardslock;  // taken to change the slots, never by the handler

guard* watch(char* begin, char* end) noexcept {
  std::call_once(businstalled, installbus);
  const std::lock_guard<std::mutex> hold(guardslock);
  for (guard& g : guards) {
    if (g.begin.load(std::memory_order_relaxed) != nullptr) continue;
    g.end.store(end, std::memory_order_release);
    g.begin.store(begin, std::memory_order_release);
    return &g;
  }
  return nullptr;
}

void unwatch(char* begin) noexcept {
  const std::lock_guard<std::mutex> hold(guardslock);
  for (guard& g : guards) {
    if (g.begin.load(std::memory_order_relaxed) != begin) continue;
    g.begin.store(nullptr, std::memory_order_release);
    return;
  }
}

}  // namespace

casetext::~casetext() { clear(); }

void casetext::clear() noexcept {
  if (mapped_) unwatch(data_);
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = discarded_ = broughtin_ = 0;
  mapped_ = false;
}

// Text read rather than mapped lives in an anonymous mapping of its own (not
// the general heap), so that pages given back by discardbefore return to the
// system at once.
bool casetext::grow(std::size_t atleast) noexcept {
  const std::size_t bytes = roundup(atleast);
  void* fresh = data_ == nullptr ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : ::mremap(data_, capacity_, bytes, MREMAP_MAYMOVE);
  if (fresh == MAP_FAILED) return false;
  data_ = static_cast<char*>(fresh);
  capacity_ = bytes;
  return true;
}

// The file's pages over the start of a zeroed region longer than the text,
// so that zero bytes follow it wherever it ends.
bool casetext::map(int fd, std::size_t bytes) noexcept {
  const std::size_t capacity = roundup(bytes + casetext::TAIL);
  void* region = ::mmap(nullptr, capacity, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return false;
  if (::mmap(region, bytes, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
    ::munmap(region, capacity);
    return false;
  }
  data_ = static_cast<char*>(region);
  size_ = bytes;
  capacity_ = capacity;
  mapped_ = watch(data_, data_ + roundup(bytes)) != nullptr;
  if (!mapped_) {  // no room to watch for truncation: read it instead
    ::munmap(region, capacity);
    data_ = nullptr;
    size_ = capacity_ = 0;
    return false;
  }
  bringin(AHEAD);
  return true;
}

// Maps the pages up to `upto` in one call instead of a fault each, and asks
// the system to start reading the step after them.
void casetext::bringin(std::size_t upto) noexcept {
  if (upto > size_) upto = size_;
  const std::size_t from = broughtin_ / pagesize() * pagesize();
  if (upto <= from) return;
  ::madvise(data_ + from, roundup(upto) - from, MADV_POPULATE_READ);
  broughtin_ = upto;
  if (upto < size_) {
    const std::size_t next = upto / pagesize() * pagesize();
    const std::size_t until = upto + AHEAD < size_ ? upto + AHEAD : size_;
    ::madvise(data_ + next, roundup(until) - next, MADV_WILLNEED);
  }
}

bool casetext::load(const std::string& name) {
  clear();
  const descriptor file{::open(name.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return false;
  return load(file.fd);
}

bool casetext::load(int fd) {
  clear();
  struct stat info {};
  std::size_t expected = 0;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    expected = static_cast<std::size_t>(info.st_size);
  if (expected > 0 && map(fd, expected)) {
    // A file that grew or shrank meanwhile is read to its end after all.
    struct stat after {};
    if (::fstat(fd, &after) == 0 && static_cast<std::size_t>(after.st_size) == expected)
      return true;
    clear();
    if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  }
  // Room for the size the file has now and the zero bytes after it: the read
  // that finds the end then needs no second mapping.
  if (!grow(expected + TAIL)) return false;
  for (;;) {
    if (size_ == capacity_ && !grow(capacity_ * 2)) return false;
    const ssize_t got = ::read(fd, data_ + size_, capacity_ - size_);
    if (got < 0) {
      if (errno == EINTR) continue;
      clear();
      return false;
    }
    if (got == 0) return capacity_ - size_ >= TAIL || grow(size_ + TAIL);
    size_ += static_cast<std::size_t>(got);
  }
}

namespace {

// A part's reader keeps this much text behind it, and brings in this much
// ahead, each a system call; small, since every thread holds its own.
constexpr std::size_t PARTSTEP = 1u << 20;

std::size_t address(const char* p) noexcept { return reinterpret_cast<std::size_t>(p); }

}  // namespace

casetext::part::part(const char* begin, const char* end) noexcept
    : next_(begin),
      begin_(roundup(address(begin))),
      end_(address(end) / pagesize() * pagesize()),
      discarded_(begin_),
      broughtin_(begin_) {
  if (end_ < begin_) end_ = begin_;
}

void casetext::part::advance(const char* p) noexcept {
  const std::size_t at = address(p);
  if (at > address(next_) && at >= PARTSTEP) {
    const std::size_t upto = std::min((at - PARTSTEP) / pagesize() * pagesize(), end_);
    if (upto > discarded_) {
      ::madvise(reinterpret_cast<char*>(discarded_), upto - discarded_, MADV_DONTNEED);
      discarded_ = upto;
    }
  }
  const std::size_t until = std::min(at + 2 * PARTSTEP, end_);
  const std::size_t from = std::max(broughtin_, at / pagesize() * pagesize());
  if (until > from) {
    ::madvise(reinterpret_cast<char*>(from), until - from, MADV_POPULATE_READ);
    broughtin_ = until;
  }
  next_ = p + PARTSTEP;
}

void casetext::part::finish() noexcept {
  if (end_ > discarded_)
    ::madvise(reinterpret_cast<char*>(discarded_), end_ - discarded_, MADV_DONTNEED);
  discarded_ = broughtin_ = end_;
}

void casetext::discardbefore(const char* p) noexcept {
  if (data_ == nullptr || p <= data_) return;
  const std::size_t at = static_cast<std::size_t>(p - data_);
  if (mapped_ && at + AHEAD - BRINGSTEP > broughtin_) bringin(at + AHEAD);
  const std::size_t upto = at / pagesize() * pagesize();
  if (upto <= discarded_) return;
  ::madvise(data_ + discarded_, upto - discarded_, MADV_DONTNEED);
  discarded_ = upto;
}

}  // namespace veltran
