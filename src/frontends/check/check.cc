#include "frontends/frontend.h"

namespace veltran::frontends {

int check(state& st, const arguments&) {
  *st.io.err << "veltran check: not available in this build\n";
  return 2;
}

}  // namespace veltran::frontends
