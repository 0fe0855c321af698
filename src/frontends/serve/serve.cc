#include "frontends/frontend.h"

namespace veltran::frontends {

int serve(state& st, const arguments&) {
  *st.io.err << "veltran serve: not available in this build\n";
  return 2;
}

}  // namespace veltran::frontends
