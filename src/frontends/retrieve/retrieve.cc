#include "frontends/frontend.h"

namespace veltran::frontends {

int retrieve(state& st, const arguments&) {
  *st.io.err << "veltran retrieve: not available in this build\n";
  return 2;
}

}  // namespace veltran::frontends
