// The bytes of a case file, held in memory of their own while the reader
// builds the knowledge base from them. The reader gives the pages it has
// read past back to the system as it goes, so that a large case file and the
// casebase made from it are never both held in full.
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

  // Reads the whole file, to its end even if it grows meanwhile; false when
  // it cannot be opened or read (a directory, say).
  bool load(const std::string& name);

  std::string_view view() const noexcept { return {data_, size_}; }

  // Gives back the whole pages before `p`, a place in the text: the text
  // before it is never read again.
  void discardbefore(const char* p) noexcept;

  // Gives back all of it.
  void clear() noexcept;

 private:
  bool grow(std::size_t atleast) noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;   // bytes mapped at data_
  std::size_t discarded_ = 0;  // bytes at the start already given back
};

}  // namespace veltran
