#include "frontends/frontend.h"

namespace veltran::frontends {

int import(state& st, const arguments&) {
  *st.io.err << "veltran import: not available in this build\n";
  return 2;
}

}  // namespace veltran::frontends
