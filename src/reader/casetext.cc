#include "reader/casetext.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veltran {

namespace {

std::size_t pagesize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t roundup(std::size_t n) { return (n + pagesize() - 1) / pagesize() * pagesize(); }

// Closes the descriptor on every way out of load.
struct descriptor {
  int fd;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

casetext::~casetext() { clear(); }

void casetext::clear() noexcept {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = discarded_ = 0;
}

// The text lives in an anonymous mapping of its own (not the general heap),
// so that pages given back by discardbefore return to the system at once.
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

bool casetext::load(const std::string& name) {
  clear();
  const descriptor file{::open(name.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return false;
  // Room for the size the file has now, and a byte more: the read that finds
  // the end then needs no second mapping.
  struct stat info {};
  std::size_t expected = 0;
  if (::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    expected = static_cast<std::size_t>(info.st_size);
  if (!grow(expected + 1)) return false;
  for (;;) {
    if (size_ == capacity_ && !grow(capacity_ * 2)) return false;
    const ssize_t got = ::read(file.fd, data_ + size_, capacity_ - size_);
    if (got < 0) {
      if (errno == EINTR) continue;
      clear();
      return false;
    }
    if (got == 0) return true;
    size_ += static_cast<std::size_t>(got);
  }
}

void casetext::discardbefore(const char* p) noexcept {
  if (data_ == nullptr || p <= data_) return;
  const std::size_t upto = static_cast<std::size_t>(p - data_) / pagesize() * pagesize();
  if (upto <= discarded_) return;
  ::madvise(data_ + discarded_, upto - discarded_, MADV_DONTNEED);
  discarded_ = upto;
}

}  // namespace veltran
