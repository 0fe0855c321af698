#include "frontends/evaluate/progress.h"

#include <cstdio>
#include <ostream>

#include "kb/state.h"

namespace veltran::evaluation {

namespace {

constexpr int BARWIDTH = 30;

// Rounds to whole seconds first, so 59.6 gives "1:00" and not "0:60"; 3661 gives "1:01:01".
std::string clock(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  if (s >= 3600) return format("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return format("%ld:%02ld", s / 60, s % 60);
}

}  // namespace

progressbar::progressbar(std::ostream& out, std::size_t total, bool enabled)
    : out_(out),
      total_(total),
      enabled_(enabled),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

std::string progressbar::render(std::size_t done, std::size_t total, double elapsed) {
  // With nothing to do the bar counts as full, which also avoids a division by zero. done must not
  // exceed total, or the count of blanks below would turn negative.
  const double part = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  // Truncated, so the last mark waits for the end: 99 of 100 fills 29 of the 30 places.
  const int filled = static_cast<int>(part * BARWIDTH);
  std::string bar(1, '[');
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(BARWIDTH - filled), ' ');
  bar += "] ";
  bar += format("%zu/%zu", done, total);
  // The time left assumes the average pace so far: 20 of 50 done in 10 seconds is half a second
  // each, so 30 more show "0:15 left". Before the first query there is no pace to go by.
  if (done > 0 && done < total)
    bar += "  " + clock(elapsed / static_cast<double>(done) * static_cast<double>(total - done)) +
           " left";
  return bar;
}

void progressbar::update(std::size_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // Redraws come at least 100 ms apart, but the first and the final state are drawn regardless.
  if (drawn_ && now - last_ < std::chrono::milliseconds(100) && done < total_) return;
  last_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // The carriage return goes back to the start of the line, and the escape sequence after the text
  // erases what a longer earlier one left behind.
  out_ << "\r" << render(done, total_, elapsed) << "\033[K" << std::flush;
  drawn_ = true;
}

void progressbar::finish() {
  if (!enabled_ || !drawn_) return;
  out_ << "\r\033[K" << std::flush;
  drawn_ = false;
}

std::vector<queryresult> runqueries(state& st, const std::vector<const caseinst*>& queries,
                                    const std::string& field, bool adapt, unsigned /*threads*/,
                                    progressbar& bar) {
  std::vector<queryresult> results;
  results.reserve(queries.size());
  bar.update(0);
  for (const caseinst* q : queries) {
    results.push_back(runquery(st, *q, field, adapt));
    bar.update(results.size());
  }
  return results;
}

}  // namespace veltran::evaluation
