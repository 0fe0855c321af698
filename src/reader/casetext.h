// The bytes of a case file, held in memory while the reader builds the
// knowledge base from them.
//
// A regular file is mapped read-only from the page cache: its text is never
// copied, and reading a large case file costs no fresh memory of its own.
// The pages are brought in ahead of the reader in large steps, and the pages
// it has read past are unmapped as it goes, so that a large case file and
// the casebase made from it are never both held in full. A file truncated
// by another program while it is mapped reads as zero bytes from where it
// ends (so the reader reports it as a bad case file) instead of ending the
// program. Anything else (a pipe, a file the system reports as empty) is
// read into memory of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltran {

class casetext {
 public:
  casetext() = default;
  casetext(const casetext&) = delete;
  casetext& operator=(const casetext&) = delete;
  ~casetext();

  // Reads the whole file, to its end even if it grows while it is read;
  // false when it cannot be opened or read (a directory, say). At least TAIL
  // zero bytes follow the text, so that a scan may read a word or a vector
  // at a time near its end.
  bool load(const std::string& name);
  // The same from a descriptor open for reading at the file's start, which
  // stays the caller's (and open) afterwards.
  bool load(int fd);
  static constexpr std::size_t TAIL = 64;

  std::string_view view() const noexcept { return {data_, size_}; }

  // Gives back the whole pages before `p`, a place in the text: the text
  // before it is never read again. Also brings in the text ahead of `p`.
  void discardbefore(const char* p) noexcept;

  // Gives back all of it.
  void clear() noexcept;

  // Whether text given back reads again as it was: the pages of a mapped
  // file come back from the file, those of a copy would read as zeros.
  bool rereadable() const noexcept { return mapped_; }

  // One part of a rereadable text, read by a thread of its own while other
  // threads read the other parts: as reading passes through it, the whole
  // pages of the part well behind are given back and those just ahead
  // brought in, and the rest of the text is left alone. The casetext's own
  // bookkeeping is not touched, so the parts may be read at once.
  class part {
   public:
    part(const char* begin, const char* end) noexcept;
    // Reading has come to `p`, a place in the part.
    void readto(const char* p) noexcept {
      if (p >= next_) advance(p);
    }
    // Reading has left the part: all of its whole pages are given back.
    void finish() noexcept;

   private:
    void advance(const char* p) noexcept;
    const char* next_;            // the next place at which readto does anything
    std::size_t begin_, end_;     // the whole pages of the part, as addresses
    std::size_t discarded_;       // given back below this address
    std::size_t broughtin_;       // brought in below this address
  };

 private:
  bool grow(std::size_t atleast) noexcept;
  bool map(int fd, std::size_t bytes) noexcept;
  void bringin(std::size_t upto) noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;   // bytes mapped at data_
  std::size_t discarded_ = 0;  // bytes at the start already given back
  std::size_t broughtin_ = 0;  // bytes at the start already brought in
  bool mapped_ = false;        // the file's own pages, not a copy
};

}  // namespace veltran
