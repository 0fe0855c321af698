// The diagnostics of `veltran check`: every fault of a case file, each at the
// token that makes it one, instead of the start-up's first fault alone.
//
// The knowledge base must have been read with a trace (parsecasefile with a
// readtrace), so that the places of its records' tokens are known. The start-
// up checks are made again here, each reporting all of its violations; what
// the start-up would reject is an error, what it accepts but a user almost
// surely did not mean is a warning.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "kb/state.h"
#include "reader/trace.h"

namespace veltran {

enum class severity { error, warning, note };

struct diagnostic {
  std::uint32_t offset = 0;  // byte offset in the text
  severity kind = severity::error;
  std::string text;
  std::vector<diagnostic> notes;  // printed right after it
};

struct diagnosis {
  std::vector<diagnostic> items;  // in the order of the file
  std::size_t errors = 0;
  std::size_t warnings = 0;
};

// The reading faults of the trace and the faults of the knowledge base.
diagnosis diagnose(const state& st, const readtrace& trace);

// "NAME:LINE:COL: error: TEXT", the source line and a caret under the
// column, for each diagnostic and its notes; then, when there is no error, a
// line that counts what the file defines; then "N errors, M warnings".
// The text is read again from `text` (the case file), as far as the last
// place of a diagnostic.
void writediagnosis(std::ostream& out, const std::string& name, std::istream& text,
                    const diagnosis& d, const state& st);

// The nearest of the candidates to a name that is probably a misspelling of
// it, or an empty string when none is close.
std::string nearestname(std::string_view name, const std::vector<std::string_view>& candidates);

}  // namespace veltran
