// Owning links between pooled records, in 4 bytes.
//
// The slot pool gives every record from one contiguous region of address
// space, reserved once, so that a record is named by its place in that
// region: a 4-byte number in place of an 8-byte pointer, which matters in
// records that a casebase holds by the hundred million. A `poolptr<T>` owns
// the record whose number it holds (0 for none), with the interface of
// std::unique_ptr that the code uses, and converts to and from
// std::unique_ptr<T> by moving.
//
// Every record that a poolptr owns must come from the pool (a record of a
// type that is VELTRAN_POOLED, made with new): a record on the stack or
// inside another object has no number. Builds with AddressSanitizer
// give records from the general heap; there a poolptr holds a plain pointer,
// and a record that was not made with new shows up as a bad free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define VELTRAN_PLAIN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRAN_PLAIN_HEAP 1
#endif
#endif

namespace veltran {

namespace pooling {

// Slot sizes are multiples of GRAIN bytes, at least MINSLOT (a free slot
// holds a pointer to the next free one); records larger than LARGEST come
// from the general heap and cannot be linked by a poolptr.
constexpr std::size_t GRAIN = 4;
constexpr std::size_t MINSLOT = 8;
constexpr std::size_t LARGEST = 256;
constexpr std::size_t CLASSES = LARGEST / GRAIN + 1;

// The size class of a record of `size` bytes, and the bytes of its slots.
constexpr std::size_t classof(std::size_t size) noexcept {
  return ((size < MINSLOT ? MINSLOT : size) + GRAIN - 1) / GRAIN;
}
constexpr std::size_t slotbytes(std::size_t size) noexcept { return classof(size) * GRAIN; }

// Where the records' region begins: a record is named by its distance from
// here in GRAIN-byte units, so 32 bits reach 16 GiB of records. (Nothing
// stands at distance 0.) Set once, before the first record is given out.
extern char* region;

}  // namespace pooling

template <typename T>
class poolptr {
 public:
  poolptr() noexcept = default;
  poolptr(std::nullptr_t) noexcept {}  // NOLINT: implicit, as for std::unique_ptr
  explicit poolptr(T* record) noexcept : at_(encode(record)) {}
  poolptr(std::unique_ptr<T>&& record) noexcept : at_(encode(record.release())) {}  // NOLINT
  poolptr(poolptr&& other) noexcept : at_(std::exchange(other.at_, holder{})) {}
  poolptr(const poolptr&) = delete;
  poolptr& operator=(const poolptr&) = delete;
  ~poolptr() {
    if (at_ != holder{}) delete decode(at_);
  }

  poolptr& operator=(poolptr&& other) noexcept {
    reset(other.release());
    return *this;
  }
  poolptr& operator=(std::unique_ptr<T>&& record) noexcept {
    reset(record.release());
    return *this;
  }
  poolptr& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  // Ownership handed on to a std::unique_ptr.
  operator std::unique_ptr<T>() && noexcept { return std::unique_ptr<T>(release()); }  // NOLINT

  T* get() const noexcept { return decode(at_); }
  T* operator->() const noexcept { return get(); }
  T& operator*() const noexcept { return *get(); }
  explicit operator bool() const noexcept { return at_ != holder{}; }

  T* release() noexcept { return decode(std::exchange(at_, holder{})); }
  void reset(T* record = nullptr) noexcept {
    const holder old = std::exchange(at_, encode(record));
    if (old != holder{}) delete decode(old);
  }
  void swap(poolptr& other) noexcept { std::swap(at_, other.at_); }

  friend bool operator==(const poolptr& p, std::nullptr_t) noexcept { return !p; }
  friend bool operator==(const poolptr& a, const poolptr& b) noexcept { return a.at_ == b.at_; }

 private:
#ifdef VELTRAN_PLAIN_HEAP
  using holder = T*;
  static holder encode(T* record) noexcept { return record; }
  static T* decode(holder at) noexcept { return at; }
#else
  using holder = std::uint32_t;
  static holder encode(T* record) noexcept {
    if (!record) return 0;
    return static_cast<holder>(
        static_cast<std::size_t>(reinterpret_cast<const char*>(record) - pooling::region) /
        pooling::GRAIN);
  }
  static T* decode(holder at) noexcept {
    if (at == 0) return nullptr;
    return reinterpret_cast<T*>(pooling::region + static_cast<std::size_t>(at) * pooling::GRAIN);
  }
#endif

  holder at_{};
};

}  // namespace veltran
