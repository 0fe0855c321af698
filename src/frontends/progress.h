// Running the queries of a leave-one-out, and the progress bar that shows
// how far they are.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "frontends/leaveoneout.h"

namespace veltran::evaluation {

// A bar with the count and the time left, redrawn in place at most ten
// times a second. Disabled, it writes nothing.
class progressbar {
 public:
  progressbar(std::ostream& out, std::size_t total, bool enabled);

  // `done` queries of the total are answered.
  void update(std::size_t done);

  // Clears the bar.
  void finish();

  // The bar's text for `done` of `total` after `elapsed` seconds.
  static std::string render(std::size_t done, std::size_t total, double elapsed);

 private:
  std::ostream& out_;
  std::size_t total_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

// Runs work(own, i) for each i below count on up to `threads` threads, each
// with a state of its own over st's knowledge base (st itself on one
// thread); each thread takes the next i not yet taken. The first fault a
// worker throws stops the others and is thrown again here.
// The bar counts from `done` on.
void eachquery(state& st, std::size_t count, unsigned threads, progressbar& bar,
               const std::function<void(state&, std::size_t)>& work, std::size_t done = 0);

// Runs every query, on up to `threads` threads; the results stand in the
// order of the queries and do not depend on the number of threads.
std::vector<queryresult> runqueries(state& st, const std::vector<const caseinst*>& queries,
                                    const std::string& field, bool adapt, unsigned threads,
                                    progressbar& bar);

}  // namespace veltran::evaluation
