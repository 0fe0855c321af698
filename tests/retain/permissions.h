// Tests of what a run may not write (a read-only folder or file) run as
// root too: while an asuser lives, the calling thread is held to the
// permission bits as any other user is (its capabilities to override them
// are out of its effective set). Threads it starts meanwhile inherit that.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace veltran::testing {

class asuser {
 public:
  asuser() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct held[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
      held[cap / 32].effective &= ~(1u << (cap % 32));
    dropped_ = ::syscall(SYS_capset, &header_, held) == 0;
  }
  ~asuser() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
  }
  asuser(const asuser&) = delete;
  asuser& operator=(const asuser&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

}  // namespace veltran::testing
