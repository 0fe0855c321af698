// Interned texts: the names, symbols and strings that a casebase repeats by
// the million (field names, symbols, list elements).
//
// An `interned` text is the number of an immutable string in the
// process-wide intern table, which holds every distinct string once and
// never frees it; many threads may use it at once. Equal texts therefore
// hold equal numbers: comparing two texts compares two numbers, and a
// million values of "pump" share one copy of it. A number takes half the room of a pointer, which keeps the records
// that hold texts small. Comparisons with plain strings compare the
// characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace veltran {

// The number of the one copy of the string with these characters (made on
// first use); 0 for the empty string. While a transientinterns scope is open
// on this thread, a text that the process-wide table lacks is numbered in
// the scope's own table instead.
std::uint32_t internstring(std::string_view chars);

// Makes the process-wide table safe for use by many threads at once, from
// now on (until then it takes no lock). Call it before a second thread
// interns texts; a state made over a shared knowledge base and a
// transientinterns scope call it.
void internconcurrently() noexcept;

// While an object of this class lives, the process-wide table is safe for
// use by many threads at once, as after internconcurrently(); once the last
// one has ended (and the threads it served have been joined), a process
// that never called internconcurrently() takes no lock again.
class sharedinterning {
 public:
  sharedinterning() noexcept;
  ~sharedinterning();
  sharedinterning(const sharedinterning&) = delete;
  sharedinterning& operator=(const sharedinterning&) = delete;
};

// The same, always in the process-wide table (for texts that must outlive a
// transientinterns scope, such as those of a case added to the casebase).
std::uint32_t internglobally(std::string_view chars);

// The string of a number that internstring gave. The number of a transient
// text is valid only on its own thread while its scope is open; after that
// it reads as the empty string.
const std::string& internedstring(std::uint32_t id) noexcept;

// Whether the number belongs to a transient text.
bool istransient(std::uint32_t id) noexcept;

// While an object of this class lives, texts that this thread interns and
// that the process-wide table lacks are kept apart and forgotten when it
// ends, so that a long-running service does not keep the texts of every
// query it answered. Texts already in the process-wide table keep their
// numbers, so they compare equal with those of the casebase. Scopes nest:
// an inner scope shares the outer one's texts. Values made in a scope must
// not outlive it unless made permanent (interned::makepermanent).
class transientinterns {
 public:
  transientinterns();
  ~transientinterns();
  transientinterns(const transientinterns&) = delete;
  transientinterns& operator=(const transientinterns&) = delete;

  // Whether a scope is open on this thread.
  static bool active() noexcept;

  struct overlay;

 private:
  std::unique_ptr<overlay> own_;
};

class interned {
 public:
  interned() noexcept = default;
  interned(std::string_view chars) : id_(internstring(chars)) {}  // NOLINT: implicit by design
  interned(const std::string& chars) : interned(std::string_view(chars)) {}
  interned(const char* chars) : interned(std::string_view(chars)) {}

  interned& operator=(std::string_view chars) {
    id_ = internstring(chars);
    return *this;
  }
  interned& operator=(const std::string& chars) { return *this = std::string_view(chars); }
  interned& operator=(const char* chars) { return *this = std::string_view(chars); }

  void clear() noexcept { id_ = 0; }

  // The text of a number that internstring gave.
  static interned ofnumber(std::uint32_t id) noexcept {
    interned t;
    t.id_ = id;
    return t;
  }

  // Moves a transient text into the process-wide table.
  void makepermanent() {
    if (istransient(id_)) id_ = internglobally(str());
  }

  const std::string& str() const noexcept { return internedstring(id_); }
  operator const std::string&() const noexcept { return str(); }
  operator std::string_view() const noexcept { return str(); }

  const char* c_str() const noexcept { return str().c_str(); }
  const char* data() const noexcept { return str().data(); }
  std::size_t size() const noexcept { return str().size(); }
  std::size_t length() const noexcept { return str().size(); }
  bool empty() const noexcept { return id_ == 0; }
  char operator[](std::size_t i) const noexcept { return str()[i]; }
  std::string::const_iterator begin() const noexcept { return str().begin(); }
  std::string::const_iterator end() const noexcept { return str().end(); }

  // The identity of the interned string: equal for equal texts.
  std::uint32_t id() const noexcept { return id_; }

  friend bool operator==(const interned& a, const interned& b) noexcept { return a.id_ == b.id_; }
  friend bool operator==(const interned& a, std::string_view b) noexcept { return a.str() == b; }
  friend bool operator==(const interned& a, const std::string& b) noexcept { return a.str() == b; }
  friend bool operator==(const interned& a, const char* b) noexcept { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& out, const interned& t) { return out << t.str(); }
  friend std::string operator+(const interned& a, const interned& b) { return a.str() + b.str(); }
  friend std::string operator+(const interned& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const std::string& a, const interned& b) { return a + b.str(); }
  friend std::string operator+(const interned& a, const char* b) { return a.str() + b; }
  friend std::string operator+(const char* a, const interned& b) { return a + b.str(); }

 private:
  std::uint32_t id_ = 0;
};

}  // namespace veltran

template <>
struct std::hash<veltran::interned> {
  std::size_t operator()(const veltran::interned& t) const noexcept {
    return std::hash<std::uint32_t>()(t.id());
  }
};
