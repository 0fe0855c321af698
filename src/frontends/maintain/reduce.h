// A smaller casebase that answers as well: which cases a method keeps, the
// case file that holds only them, and the proof, every original case asked
// of the file written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/report.h"
#include "frontends/maintain/analysis.h"

namespace veltran::maintenance {

// Where each case stands in its file: its text begins on the line after the
// last token before its `case instance` (so that the blank lines and
// comments above a case go with it), or at the keyword when that token
// stands on its line, and runs to where the next case's text begins, or to
// the end of the file; what comes before the first case's text is the head.
struct casespan {
  std::size_t begin = 0, end = 0;
  long line = 0;  // of its `case instance`
};

struct filelayout {
  std::size_t headend = 0;
  std::vector<casespan> cases;  // casebase order
};

// The layout of the text of the file that the casebase was read from; false
// when its cases are not the casebase's (the file changed since).
bool layout(std::string_view text, const state& st, filelayout& out);

// The methods: the cases each keeps.
struct method {
  const char* name;
  const char* description;
};
extern const std::vector<method> METHODS;

// Competence-guided deletion: duplicates dropped, then cases in order of
// least coverage (most reachability, later in the file, first among
// equals), each only while no query's answer gets worse than with the
// duplicates dropped, pass after pass until none can go. The queries scored
// once more run on a.set.threads threads; the rankings of `a` scored again
// are left holding only the cases that were alive then.
std::vector<char> competenceguided(state& st, analysis& a, const findings& f);

// Condensed nearest neighbour (Hart 1968): starting from no case, every
// query that the cases kept so far answer wrongly (or not at all) is kept,
// pass after pass in file order until a pass keeps none. The queries scored
// once more run on a.set.threads threads.
std::vector<char> condensed(state& st, analysis& a);

// Wilson editing (Wilson 1972), k = 3: a case goes when most of the three
// best candidates of its own query answer it wrongly.
std::vector<char> wilson(state& st, analysis& a);

// The cases the method `name` keeps; never none (a case file holds at least
// one case): the first case that holds the target stays when it would.
std::vector<char> reduce(state& st, analysis& a, const findings& f, const std::string& name);

// The file's text up to its first case, then the kept cases' texts in file
// order, written beside `out` under a temporary name and renamed; "" or
// why it could not be written.
std::string writereduced(const std::string& out, std::string_view text, const filelayout& l,
                         const std::vector<char>& kept);

// Every query of `a` asked of the casebase in `file` (which holds cases of
// the same definitions), with its own case left out where the file holds
// it (by name); the figures as `evaluate` gives them.
evaluation::summary measure(state& st, const analysis& a, const std::string& file,
                            std::size_t& cases, bool progress);

// "" when a file can be made beside `out` (the place of the temporary file
// of writereduced), else why not.
std::string writable(const std::string& out);

}  // namespace veltran::maintenance
