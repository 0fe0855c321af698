// The workbench: the page that `serve` gives at GET / (built into the
// program, so that no request reads a file) and the answers the page needs
// beyond the consultation itself: the casebase a page at a time, and
// leave-one-out evaluations run as jobs that report their progress and can
// be cancelled. Nothing here knows the HTTP library: each answer is a status
// and a JSON body, made from the request's parameters.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kb/state.h"

namespace veltran::serving {
class server;
}

namespace veltran::serving::workbench {

using json = nlohmann::ordered_json;

// A file of the page as the program holds it.
struct asset {
  std::string_view path;  // as requested: "/" for the page itself, "/page/NAME" for the rest
  std::string_view type;  // the Content-Type
  std::string_view body;
};

// The asset served at `path`, or null.
const asset* findasset(std::string_view path);

// Every asset, the page first.
std::vector<asset> assets();

// A status and a JSON body.
struct answer {
  int status = 200;
  json body;
};

// GET /cases?offset=&limit=&name=&index=FIELD:SYMBOL. The cases in casebase
// order (the newest first), `limit` (1 to 100, default 20) from `offset`
// (default 0) of those whose name holds `name` (letters compared without
// case) and, with `index`, whose value of the index field FIELD is SYMBOL,
// or one of its members when SYMBOL is an abstraction. The answer:
// {"total": MATCHING, "offset", "limit", "cases": [{"name", "problem",
// "solution"}]}. A bad parameter is 400. The caller holds the casebase
// still (a shared lock) while this runs.
answer casespage(const knowledgebase& kb, const std::map<std::string, std::string>& params);

// The fields that stored cases hold among their solution values, in the
// order they are first met: what an evaluation can predict.
std::vector<std::string> solutionfields(const knowledgebase& kb);

// Leave-one-out evaluations (as `veltran evaluate`), each run on threads of
// its own while the server answers other requests. At most one runs at a
// time; the last few finished ones are kept for their results. Each query
// holds the casebase lock shared while it runs, so an addition waits at
// most for the queries in flight.
class evaluations {
 public:
  evaluations(const knowledgebase& kb, std::shared_mutex& kblock, unsigned threads = 0);
  ~evaluations();  // cancels a run and waits for it
  evaluations(const evaluations&) = delete;
  evaluations& operator=(const evaluations&) = delete;

  // GET /evaluations: {"targets": [FIELD, ...], "evaluations": [STATUS, ...]},
  // each status without its result.
  answer list();

  // POST /evaluations with {"target": FIELD, "sample": N, "adapt": false}:
  // 202 and the new run's status; 400 for a bad body or a field that is no
  // solution field; 409 while another run is going.
  answer start(const json& body);

  // GET /evaluations/ID: {"id", "target", "sample", "adapt", "state":
  // "running" | "done" | "cancelled" | "failed", "done": QUERIES ANSWERED,
  // "total": QUERIES, "elapsed": SECONDS, and once done "result": the object
  // of `veltran evaluate --json` with "matrix" ({"rows", "columns",
  // "counts"}, as the confusion table) or "points" ([[ACTUAL, PREDICTED,
  // QUERY], ...], at most 2000, spread evenly) added; "error" when failed.
  // 404 for an unknown ID.
  answer status(const std::string& id);

  // DELETE /evaluations/ID: stops a run (the queries in flight finish) and
  // gives its status; a finished run is left as it is.
  answer cancel(const std::string& id);

 private:
  struct job;
  json statusof(const job& j) const;
  void run(std::shared_ptr<job> j);

  const knowledgebase& kb_;
  std::shared_mutex& kblock_;
  unsigned threads_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<job>> jobs_;  // the newest last
  std::shared_ptr<job> running_;
  std::thread runner_;
  unsigned long next_ = 1;
};

// Adds the workbench's routes to the server: GET / and /page/NAME (the
// page), GET /cases (casespage), and GET and POST /evaluations, GET and
// DELETE /evaluations/ID (an `evaluations` that lives as long as the
// server's routes).
void addroutes(server& http);

}  // namespace veltran::serving::workbench
