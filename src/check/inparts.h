// The checks of every stored case, shared among threads on a large
// casebase. A check ends the program at its first fault; a fault found by a
// part sends the check back to one thread over the whole casebase, so that
// the fault reported, and the text of the report, are the ones a check on
// one thread gives.
#pragma once

#include <cstddef>
#include <functional>

#include "kb/sharing.h"
#include "kb/state.h"

namespace veltran {

// The runs of stored cases that a large casebase's checks take apart: a
// casebase below `SHAREDFROM` cases, or a process on one processor, is one
// run checked on this thread.
struct caseparts : runs {
  static constexpr std::size_t SHAREDFROM = 1u << 16;
  unsigned threads = 1;
};

caseparts partsof(const state& st);

// Runs check(st, 0, n) over the n stored cases, where check(s, from, to)
// checks cases [from, to) and ends the program through `s` at a fault. On a
// large casebase the runs are first checked side by side, each on a state
// of its own over the same knowledge base whose reports go nowhere; only
// when one of them has a fault is check(st, 0, n) run after all.
void checkinparts(state& st, const std::function<void(state&, std::size_t, std::size_t)>& check);

}  // namespace veltran
