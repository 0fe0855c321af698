// The casebase as a local HTTP service with JSON bodies: routing, limits,
// the access log and a graceful stop. One `server` serves one loaded state;
// retrievals and lookups run in parallel, an addition excludes them all.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "kb/state.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace veltran::engine {
struct querystate;
}

namespace veltran::serving::workbench {
class evaluations;
}

namespace veltran::serving {

struct options {
  std::string host = "127.0.0.1";
  int port = 8080;
  int threads = 0;                 // 0: two per core, at least 32
  bool quiet = false;              // no access log
  std::size_t maxbody = 1u << 20;  // larger bodies get 413 and a closed connection
  int readtimeout = 5;             // seconds for each read of a request
  int writetimeout = 5;            // seconds for each write of an answer
  int keepalive = 5;               // seconds an idle connection stays open
};

class server {
 public:
  // `st` holds the loaded knowledge base; the server keeps a reference to
  // it. Log lines go to `log`.
  server(state& st, options opts, std::ostream& log);
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // Binds the listening socket. Returns false (and writes why on the log)
  // when the address cannot be had.
  bool bind();

  // The bound port (the one picked by the system for port 0).
  int port() const { return port_; }

  // "http://HOST:PORT".
  std::string url() const;

  // Serves until `stop`: returns when every request in flight is answered.
  bool run();

  // Stops gracefully: requests that arrive from now on get 503, no new
  // connection is accepted, and `run` returns once those in flight are
  // done. Safe from any thread, and more than once.
  void stop();

  // Only the first half of `stop`: from now on every request gets 503.
  void refuse();

 private:
  void routes();
  // A state for one consultation over the served knowledge base: taken
  // from those that earlier requests gave back, or made.
  std::unique_ptr<engine::querystate> borrowstate();
  void givebackstate(std::unique_ptr<engine::querystate> qs);
  void logline(const httplib::Request& req, const httplib::Response& res);

  state& st_;
  options opts_;
  std::ostream& log_;
  std::mutex logmutex_;
  std::unique_ptr<httplib::Server> http_;
  int port_ = -1;
  int listener_ = -1;  // the listening socket
  std::atomic<bool> stopping_{false};
  std::atomic<bool> running_{false};
  // Shared by lookups and retrievals, exclusive for an addition, so that a
  // retrieval sees the casebase before or after an addition, never half.
  std::shared_mutex kblock_;
  std::string definition_;  // the body of GET /definition, fixed at start
  std::string header_;      // the case file before its first case
  std::mutex statesmutex_;
  std::vector<std::unique_ptr<engine::querystate>> states_;
  std::unique_ptr<workbench::evaluations> evaluations_;  // the workbench's leave-one-out runs
};

}  // namespace veltran::serving
