// Interned texts: the names, symbols and strings that a casebase repeats by
// the million (field names, symbols, list elements).
//
// An `interned` text is one pointer to an immutable string in the process-wide intern
// table, which holds every distinct string once and never frees it. Equal
// texts therefore hold equal pointers: comparing two texts is a pointer
// compare, and a million values of "pump" share one copy of it. Comparisons
// with plain strings compare the characters.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace veltran {

// The one copy of the string with these characters (made on first use).
const std::string& internstring(std::string_view chars);

class interned {
 public:
  interned() noexcept : s_(&empty_) {}
  interned(std::string_view chars) : s_(&internstring(chars)) {}  // NOLINT: implicit by design
  interned(const std::string& chars) : interned(std::string_view(chars)) {}
  interned(const char* chars) : interned(std::string_view(chars)) {}

  interned& operator=(std::string_view chars) {
    s_ = &internstring(chars);
    return *this;
  }
  interned& operator=(const std::string& chars) { return *this = std::string_view(chars); }
  interned& operator=(const char* chars) { return *this = std::string_view(chars); }

  void clear() noexcept { s_ = &empty_; }

  const std::string& str() const noexcept { return *s_; }
  operator const std::string&() const noexcept { return *s_; }
  operator std::string_view() const noexcept { return *s_; }

  const char* c_str() const noexcept { return s_->c_str(); }
  const char* data() const noexcept { return s_->data(); }
  std::size_t size() const noexcept { return s_->size(); }
  std::size_t length() const noexcept { return s_->size(); }
  bool empty() const noexcept { return s_->empty(); }
  char operator[](std::size_t i) const noexcept { return (*s_)[i]; }
  std::string::const_iterator begin() const noexcept { return s_->begin(); }
  std::string::const_iterator end() const noexcept { return s_->end(); }

  // The string of every empty text.
  static const std::string& emptystring() noexcept { return empty_; }

  // The identity of the interned string: equal for equal texts.
  const void* id() const noexcept { return s_; }

  friend bool operator==(const interned& a, const interned& b) noexcept { return a.s_ == b.s_; }
  friend bool operator==(const interned& a, std::string_view b) noexcept { return *a.s_ == b; }
  friend bool operator==(const interned& a, const std::string& b) noexcept { return *a.s_ == b; }
  friend bool operator==(const interned& a, const char* b) noexcept { return *a.s_ == b; }
  friend std::ostream& operator<<(std::ostream& out, const interned& t) { return out << *t.s_; }
  friend std::string operator+(const interned& a, const interned& b) { return *a.s_ + *b.s_; }
  friend std::string operator+(const interned& a, const std::string& b) { return *a.s_ + b; }
  friend std::string operator+(const std::string& a, const interned& b) { return a + *b.s_; }
  friend std::string operator+(const interned& a, const char* b) { return *a.s_ + b; }
  friend std::string operator+(const char* a, const interned& b) { return a + *b.s_; }

 private:
  static const std::string empty_;
  const std::string* s_;
};

}  // namespace veltran

template <>
struct std::hash<veltran::interned> {
  std::size_t operator()(const veltran::interned& t) const noexcept {
    return std::hash<const void*>()(t.id());
  }
};
