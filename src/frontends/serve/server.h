// The casebase as a local HTTP service with JSON bodies: routing, limits,
// the access log and a graceful stop. One `server` serves one loaded state;
// retrievals and lookups run in parallel, an addition excludes them all.
//
// Connections are served by one event loop, so that idle and slow clients
// hold no thread; each request, once read in full, is answered on one of a
// fixed set of worker threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "frontends/serve/route.h"
#include "kb/state.h"

namespace veltran::engine {
struct querystate;
}

namespace veltran::serving {

struct options {
  std::string host = "127.0.0.1";
  int port = 8080;
  int threads = 0;                     // worker threads; 0: one per core, 4 to 64
  bool quiet = false;                  // no access log
  std::size_t maxbody = 1u << 20;      // larger bodies, in any transfer coding, get 413
  std::size_t maxheader = 16u << 10;   // bytes of the request line and header lines: 431
  std::size_t maxheaderlines = 100;    // header lines: 431
  int maxconnections = 10000;          // open connections in all
  int maxperclient = 2000;             // open connections from one client address
  double idletimeout = 5;              // seconds before the first byte of a request
  double headertimeout = 10;           // seconds for the whole header, from its first byte
  double bodytimeout = 10;             // seconds for the whole body, after the header
  double writetimeout = 10;            // seconds for writing an answer
  int keepalivemax = 100;              // requests on one connection
  std::size_t loglines = 10000;        // access lines waiting to be written, beyond: dropped
  // Bytes of large request bodies and answers (over 64 KiB each) held at
  // once, over every connection; a request beyond it gets 503.
  std::size_t maxheld = 256u << 20;
};

class server {
 public:
  // `st` holds the loaded knowledge base; the server keeps a reference to
  // it. Log lines go to `log`.
  server(state& st, options opts, std::ostream& log);
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // Binds the listening socket, then starts every thread and makes what
  // serving needs. Returns false (and writes why on the log) when the
  // address cannot be had or the threads or memory cannot.
  bool bind();

  // The bound port (the one picked by the system for port 0).
  int port() const { return port_; }

  // "http://HOST:PORT".
  std::string url() const;

  // Serves until `stop`: returns when every request in flight is answered
  // and the access log is written.
  bool run();

  // Stops gracefully: requests that arrive from now on get 503, no new
  // connection is accepted, and `run` returns once those in flight are
  // done. Safe from any thread, and more than once.
  void stop();

  // Only the first half of `stop`: from now on every request gets 503.
  void refuse();

  // Adds a route (see route.h). A later route for the same method and a
  // path both match is not reached. A `quick` handler only reads something
  // small (the health, a page's asset): it runs on a thread kept for such
  // handlers, so that it is answered while every worker is busy.
  void route(const std::string& method, const std::string& pattern, handler h,
             bool quick = false);

  // What handlers share: the served state, and the lock that retrievals
  // and lookups take shared and an addition takes exclusive.
  state& served() { return st_; }
  std::shared_mutex& kblock() { return kblock_; }

  // A state for one consultation over the served knowledge base: taken
  // from those that earlier requests gave back, or made.
  std::unique_ptr<engine::querystate> borrowstate();
  void givebackstate(std::unique_ptr<engine::querystate> qs);

  // Access lines that could not be written (the log was full or failed).
  std::size_t droppedlines() const;

  struct impl;

 private:
  void routes();

  state& st_;
  options opts_;
  std::ostream& log_;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  // Shared by lookups and retrievals, exclusive for an addition, so that a
  // retrieval sees the casebase before or after an addition, never half.
  std::shared_mutex kblock_;
  std::string definition_;  // the body of GET /definition, fixed at start
  std::string header_;      // the case file before its first case
  std::mutex statesmutex_;
  std::vector<std::unique_ptr<engine::querystate>> states_;
  std::unique_ptr<impl> impl_;
};

}  // namespace veltran::serving
