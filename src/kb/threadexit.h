// Work done when a thread ends, registered without allocating.
//
// A C++ thread_local with a destructor is registered with the C library the
// first time a thread reaches it, and that registration allocates: when an
// address-space limit has been reached the allocation fails and the library
// ends the process on the spot, with no chance of an orderly stop. A key of
// POSIX threads is made once, and setting it in a thread allocates nothing
// (for the first keys of a process), so a thread that first reaches it after
// memory ran out still stops in order.
#pragma once

#include <pthread.h>

namespace veltran {

class threadexit {
 public:
  explicit threadexit(void (*atexit)(void*)) noexcept {
    made_ = pthread_key_create(&key_, atexit) == 0;
  }
  threadexit(const threadexit&) = delete;
  threadexit& operator=(const threadexit&) = delete;

  // `atexit(arg)` is called when the calling thread ends (not for the main
  // thread, whose end is the process's). `arg` must not be null.
  void arm(void* arg) const noexcept {
    if (made_) pthread_setspecific(key_, arg);
  }

 private:
  pthread_key_t key_{};
  bool made_ = false;
};

}  // namespace veltran
