/*
 * Sets up the state of a run, over its own knowledge base or a shared one, and gives the other
 * code its output, exit and formatting helpers. Both ways of ending throw exit_request after
 * flushing, so destructors run on the way out to the catcher.
 */
#include "kb/state.h"

#include <cstdarg>
#include <cstdio>
#include <istream>
#include <ostream>

namespace veltran {

// ownkb_ is declared before kb, so it exists when the reference is bound to it.
state::state(std::istream& in, std::ostream& out, std::ostream& err)
    : ownkb_(std::make_unique<knowledgebase>()), kb(*ownkb_) {
  io.in = &in;
  io.out = &out;
  io.err = &err;
  io.casestream = &out;
}

// A consultation changes no part of the knowledge base (see `weights`), so
// the shared one is only read through this reference.
state::state(const knowledgebase& shared, std::istream& in, std::ostream& out, std::ostream& err,
             bool forgood)
    : kb(const_cast<knowledgebase&>(shared)) {
  if (forgood) internconcurrently();
  io.in = &in;
  io.out = &out;
  io.err = &err;
  io.casestream = &out;
}

float weightof(const state& st, const fielddef& def) {
  if (st.cs.weights.empty()) return def.weight;
  // The position in casedef is the index into weights, so def must be an element of that vector,
  // not a copy.
  const std::size_t i = static_cast<std::size_t>(&def - st.kb.casedef.data());
  return i < st.cs.weights.size() ? st.cs.weights[i] : def.weight;
}

void fatal(state& st, const std::string& message, int code) {
  st.io.out->flush();
  *st.io.err << message;
  st.io.err->flush();
  throw exit_request{code};
}

void quit(state& st, int code) {
  st.io.out->flush();
  throw exit_request{code};
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  // The measuring pass uses up its argument list, so the writing pass needs another.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string result(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The extra 1 is for the terminator: 2.5 under "%.5f" gives n = 7 and a limit of 8.
  if (n > 0) std::vsnprintf(result.data(), result.size() + 1, fmt, args);
  va_end(args);
  return result;
}

void say(state& st, const std::string& text) { *st.io.out << text; }

}  // namespace veltran
