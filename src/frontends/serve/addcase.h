// Cases sent to the HTTP service to be added: read by the shell's own
// reader and checked as the shell's start-up checks them, so that a case
// the service adds is one the next start reads back.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "kb/state.h"
#include "retain/update.h"

namespace veltran::serving {

// The case file's text before its first case: the introduction, the
// definitions and the rules. Empty when the file cannot be read or holds no
// case.
std::string caseheader(const std::string& filename);

// A case read from a request, in a knowledge base of its own made of the
// case file's header and the one case.
struct newcase {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  state st{in, out, err};
  std::string name;  // the name asked for

  const caseinst& c() const { return *st.kb.casebase.front(); }
};

// Reads the body of an addition, {"name": NAME, "text": "case instance ...
// end;"} or {"name": NAME, "case": {"problem": {...}, "solution": {...}}},
// against the serving knowledge base `kb` and the case file's `header`.
// Null with `error` set when the body is not a case that can be added.
std::unique_ptr<newcase> readnewcase(const knowledgebase& kb, const std::string& header,
                                     const nlohmann::ordered_json& body, std::string& error);

// The HTTP status and error message of an addition that appendcase did not
// make: 409 for a name taken, 400 for a case refused, 507 when the file
// system is full or the file-size limit was reached, 500 when the file could
// not be written (safely) for another reason.
struct refusal {
  int status;
  std::string error;
};
refusal refusalof(addresult result, const std::string& message);

// Adds the case to the served casebase and file as a service adds: a case
// that cannot be stored is not kept, so that the same name can be sent
// again. True when it was added; else `why` says how it is answered.
bool storenewcase(state& st, const newcase& made, refusal& why);

}  // namespace veltran::serving
