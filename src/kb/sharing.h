// Sharing one piece of work among threads: the start-up reads and checks a
// large casebase in parts, side by side, and joins what the parts found in
// their order, so that what it reports never depends on how the parts ran.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <streambuf>

namespace veltran {

// The processors this process may run on (its affinity), at least 1.
unsigned usableprocessors();

// The threads that shared work runs on: one per usable processor, at most
// 32 (beyond that, more threads mostly wait for memory and one another).
unsigned workthreads();

// `count` runs, in order, over `items` things: run k is [from(k), to(k)).
struct runs {
  std::size_t items = 0;
  std::size_t count = 1;
  std::size_t from(std::size_t run) const { return items / count * run; }
  std::size_t to(std::size_t run) const { return run + 1 == count ? items : from(run + 1); }
};

// Runs work(i) once for each i below `count`, on up to `threads` threads,
// this one among them, each taking the next i as it becomes free; returns
// when every i taken is done. Once a work returns false, no further i is
// taken. Texts may be interned meanwhile (see sharedinterning). Where the
// system gives fewer threads than asked, those there are do it all. An
// exception that a work throws stops the taking, and the first one is
// thrown again here once every thread has finished.
void inparallel(std::size_t count, unsigned threads, const std::function<bool(std::size_t)>& work);

// The same on threads that are kept waiting for such work between calls,
// for short work done often (a query's scoring), where starting threads
// would cost as much as the work. While another call has the kept threads,
// this one runs as inparallel does.
void inpool(std::size_t count, unsigned threads, const std::function<bool(std::size_t)>& work);

// The same on the kept threads only: false, with nothing done, while
// another call has them.
bool inkeptthreads(std::size_t count, unsigned threads,
                   const std::function<bool(std::size_t)>& work);

// An output stream that writes nowhere: the reports of a part's work on a
// state of its own, which only tell whether the part has a fault.
class nowhere : public std::ostream {
 public:
  nowhere() : std::ostream(&sink_) {}

 private:
  struct sink : std::streambuf {
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  } sink_;
};

}  // namespace veltran
