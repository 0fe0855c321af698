#include "frontends/frontend.h"

namespace veltran::frontends {

int evaluate(state& st, const arguments&) {
  *st.io.err << "veltran evaluate: not available in this build\n";
  return 2;
}

}  // namespace veltran::frontends
