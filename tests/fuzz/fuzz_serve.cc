// Any bytes as the body of a request to `veltran serve`, up to its limit of
// 1 MiB: the first byte chooses a retrieval query (as POST /retrieve and
// `veltran retrieve` read it) or a case to add (as POST /cases reads and
// checks it, without writing it). Each must end in an answer or an error
// object, never a crash, a sanitizer report or a hang.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "engine/jsonread.h"
#include "engine/query.h"
#include "frontends/frontend.h"
#include "frontends/serve/addcase.h"
#include "frontends/serve/casejson.h"
#include "kb/interned.h"
#include "kb/state.h"

namespace {

struct served {
  std::istringstream in;
  std::ostringstream out, err;
  veltran::state st{in, out, err};
  std::string header;
  served() {
    veltran::frontends::loadquietly(st, VELTRAN_FUZZ_EXAMPLE);
    header = veltran::serving::caseheader(VELTRAN_FUZZ_EXAMPLE);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static served s;
  if (size == 0 || size > (1u << 20) + 1) return 0;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  const veltran::transientinterns scope;
  if (data[0] & 1) {
    veltran::engine::querystate qs(s.st.kb);
    if (auto answer = veltran::engine::answerline(qs.st, body, 1))
      (void)answer->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } else {
    nlohmann::ordered_json value;
    std::string error;
    if (!veltran::jsonread::parse(body, value, error)) return 0;
    auto made = veltran::serving::readnewcase(s.st.kb, s.header, value, error);
    if (made)
      (void)veltran::serving::casejson(made->c())
          .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return 0;
}
