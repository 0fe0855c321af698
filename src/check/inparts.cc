/*
 * Runs a case check over the casebase, side by side first where partsof splits it into runs, and
 * on the caller's state when that pass was skipped or failed. The runs share one knowledge base,
 * so the check must only read it.
 */
#include "check/inparts.h"

#include <algorithm>
#include <atomic>
#include <istream>

#include "kb/sharing.h"

namespace veltran {

namespace {

constexpr std::size_t RUNSPERTHREAD = 4;  // so that a slow run leaves no thread idle long

}  // namespace

caseparts partsof(const state& st) {
  caseparts parts;
  parts.items = st.kb.casebase.size();
  if (parts.items < caseparts::SHAREDFROM) return parts;
  parts.threads = workthreads();
  if (parts.threads > 1) parts.count = RUNSPERTHREAD * parts.threads;
  return parts;
}

void checkinparts(state& st, const std::function<void(state&, std::size_t, std::size_t)>& check) {
  const caseparts parts = partsof(st);
  if (parts.count > 1) {
    std::atomic<bool> faulty{false};
    inparallel(parts.count, parts.threads, [&](std::size_t part) {
      nowhere out;
      std::istream in(out.rdbuf());
      state own(st.kb, in, out, out, false);
      try {
        check(own, parts.from(part), parts.to(part));
        return true;
      } catch (...) {
        // Anything thrown, running out of memory included, just marks the parallel pass as failed;
        // the single pass below then decides.
        faulty.store(true, std::memory_order_relaxed);
        return false;
      }
    });
    if (!faulty.load()) return;
  }
  check(st, 0, parts.items);
}

}  // namespace veltran
