#include "frontends/serve/workbench.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <unordered_set>

#include "engine/jsonread.h"
#include "engine/query.h"
#include "frontends/leaveoneout.h"
#include "frontends/report.h"
#include "frontends/serve/casejson.h"
#include "frontends/serve/server.h"

namespace veltran::serving::workbench {

// The files of page/, built into the program (see embed.cmake).
namespace generated {
struct file {
  const char* name;
  const unsigned char* data;
  std::size_t size;
};
extern const file files[];
extern const std::size_t filecount;
}  // namespace generated

namespace {

constexpr std::size_t DEFAULTLIMIT = 20;
constexpr std::size_t MAXLIMIT = 100;
constexpr std::size_t MAXPOINTS = 2000;
constexpr std::size_t KEPTJOBS = 8;

std::string_view typeof_(std::string_view name) {
  auto ends = [&](std::string_view tail) {
    return name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

struct table {
  std::vector<std::string> paths;
  std::vector<asset> list;
  table() {
    paths.reserve(generated::filecount);
    for (std::size_t i = 0; i < generated::filecount; ++i) {
      const std::string name = generated::files[i].name;
      paths.push_back(name == "index.html" ? "/" : "/page/" + name);
    }
    for (std::size_t i = 0; i < generated::filecount; ++i) {
      const generated::file& f = generated::files[i];
      list.push_back({paths[i], typeof_(f.name),
                      std::string_view(reinterpret_cast<const char*>(f.data), f.size)});
    }
    std::stable_partition(list.begin(), list.end(), [](const asset& a) { return a.path == "/"; });
  }
};

const table& thetable() {
  static const table t;
  return t;
}

answer error(int status, const std::string& message) {
  answer a;
  a.status = status;
  a.body = json::object();
  a.body["error"] = message;
  return a;
}

// A whole number of at most `most` from a parameter, or false.
bool wholenumber(const std::string& text, std::size_t most, std::size_t& value) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return value <= most;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool holds(const std::string& name, const std::string& part) {
  if (part.empty()) return true;
  return std::search(name.begin(), name.end(), part.begin(), part.end(), [](char a, char b) {
           return lower(a) == lower(b);
         }) != name.end();
}

json caseentry(const caseinst& c) {
  json full = casejson(c);
  json e = json::object();
  e["name"] = full["name"];
  e["problem"] = full["problem"];
  e["solution"] = full["solution"];
  return e;
}

}  // namespace

const asset* findasset(std::string_view path) {
  for (const asset& a : thetable().list)
    if (a.path == path) return &a;
  return nullptr;
}

std::vector<asset> assets() { return thetable().list; }

answer casespage(const knowledgebase& kb, const std::map<std::string, std::string>& params) {
  std::size_t offset = 0, limit = DEFAULTLIMIT;
  std::string name, index;
  for (const auto& [key, value] : params) {
    if (key == "offset") {
      if (!wholenumber(value, std::size_t{1} << 40, offset))
        return error(400, "offset must be a whole number of at least 0");
    } else if (key == "limit") {
      if (!wholenumber(value, MAXLIMIT, limit) || limit == 0)
        return error(400, "limit must be a whole number from 1 to 100");
    } else if (key == "name") {
      name = value;
    } else if (key == "index") {
      index = value;
    } else {
      return error(400, "unknown parameter " + key + " (known: offset, limit, name, index)");
    }
  }

  // The cases to page through: the whole casebase, or those of one index
  // value (or of the members of an abstraction).
  const std::deque<caseinst*>* entry = nullptr;
  std::unordered_set<const caseinst*> members;
  bool byindex = false;
  if (!index.empty()) {
    const std::size_t colon = index.find(':');
    if (colon == std::string::npos)
      return error(400, "index must be FIELD:SYMBOL, such as " +
                            (kb.indexdefs.empty() ? std::string("kind:alpha")
                                                  : kb.indexdefs.front().name + ":SYMBOL"));
    const std::string field = index.substr(0, colon), symbol = index.substr(colon + 1);
    const indexdef* def = nullptr;
    for (const indexdef& d : kb.indexdefs)
      if (d.name == field) def = &d;
    if (!def) return error(400, field + " is not an index field");
    std::vector<std::string> wanted{symbol};
    bool known = false;
    for (const moddef& m : kb.moddefs)
      if (m.type == SYMBOLTYPE && m.absname == symbol) {
        wanted = m.symbols;
        known = true;
      }
    for (const fielddef& f : kb.casedef)
      if (f.name == field && std::find(f.symbols.begin(), f.symbols.end(), symbol) != f.symbols.end())
        known = true;
    if (!known)
      return error(400, symbol + " is neither a symbol of " + field + " nor an abstraction");
    byindex = true;
    static const std::deque<caseinst*> none;
    entry = &none;
    if (wanted.size() == 1 && wanted.front() == symbol) {
      for (const indexnode& n : def->entries)
        if (n.value == symbol) {
          entry = &n.cases;
          break;
        }
    } else {
      for (const indexnode& n : def->entries)
        if (std::find(wanted.begin(), wanted.end(), n.value) != wanted.end())
          members.insert(n.cases.begin(), n.cases.end());
    }
  }

  json cases = json::array();
  std::size_t total = 0;
  auto take = [&](const caseinst& c) {
    if (!holds(c.name, name)) return;
    if (total >= offset && total < offset + limit) cases.push_back(caseentry(c));
    ++total;
  };
  if (byindex && members.empty()) {
    if (name.empty()) {
      // One index value: straight to the page.
      total = entry->size();
      for (std::size_t i = offset; i < total && i < offset + limit; ++i)
        cases.push_back(caseentry(*(*entry)[i]));
    } else {
      for (const caseinst* c : *entry) take(*c);
    }
  } else if (byindex) {
    for (const auto& c : kb.casebase)
      if (members.count(c.get())) take(*c);
  } else if (name.empty()) {
    total = kb.casebase.size();
    for (std::size_t i = offset; i < total && i < offset + limit; ++i)
      cases.push_back(caseentry(*kb.casebase[i]));
  } else {
    for (const auto& c : kb.casebase) take(*c);
  }

  answer a;
  a.body = json::object();
  a.body["total"] = total;
  a.body["offset"] = offset;
  a.body["limit"] = limit;
  a.body["cases"] = std::move(cases);
  return a;
}

std::vector<std::string> solutionfields(const knowledgebase& kb) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const auto& c : kb.casebase)
    for (const fieldval* v = c->solution.get(); v; v = v->next.get())
      if (seen.size() < 1000 && seen.insert(v->name).second) names.push_back(v->name);
  return names;
}

// One evaluation run.
struct evaluations::job {
  std::string id;
  std::string target;
  std::size_t sample = 0;
  bool adapt = false;
  std::size_t total = 0;
  std::atomic<std::size_t> done{0};
  std::atomic<bool> cancelled{false};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Set once, when the run ends (under the owner's mutex).
  std::string state = "running";
  double elapsed = 0.0;
  json result;
  std::string error;
  std::vector<const caseinst*> queries;
  std::size_t sampledfrom = 0;
};

evaluations::evaluations(const knowledgebase& kb, std::shared_mutex& kblock, unsigned threads)
    : kb_(kb), kblock_(kblock), threads_(threads) {
  if (threads_ == 0) threads_ = std::max(1u, std::thread::hardware_concurrency() / 2);
}

evaluations::~evaluations() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (running_) running_->cancelled = true;
  }
  if (runner_.joinable()) runner_.join();
}

json evaluations::statusof(const job& j) const {
  json s = json::object();
  s["id"] = j.id;
  s["target"] = j.target;
  s["sample"] = j.sample;
  s["adapt"] = j.adapt;
  s["state"] = j.state;
  s["done"] = j.done.load();
  s["total"] = j.total;
  s["elapsed"] =
      j.state == "running"
          ? std::chrono::duration<double>(std::chrono::steady_clock::now() - j.started).count()
          : j.elapsed;
  if (j.state == "done") s["result"] = j.result;
  if (j.state == "failed") s["error"] = j.error;
  return s;
}

answer evaluations::list() {
  json targets = json::array();
  {
    std::shared_lock<std::shared_mutex> hold(kblock_);
    for (const std::string& name : solutionfields(kb_)) targets.push_back(name);
  }
  json runs = json::array();
  std::lock_guard<std::mutex> hold(mutex_);
  // Without their results, which GET /evaluations/ID gives.
  for (const auto& j : jobs_) {
    json run = statusof(*j);
    run.erase("result");
    runs.push_back(std::move(run));
  }
  answer a;
  a.body = json::object();
  a.body["targets"] = std::move(targets);
  a.body["evaluations"] = std::move(runs);
  return a;
}

answer evaluations::start(const json& body) {
  if (!body.is_object()) return error(400, "the body must be an object with a target");
  auto made = std::make_shared<job>();
  for (const auto& [key, value] : body.items()) {
    if (key == "target") {
      if (!value.is_string()) return error(400, "target must be a string");
      made->target = value.get<std::string>();
    } else if (key == "sample") {
      if (!value.is_number_unsigned() && !value.is_null())
        return error(400, "sample must be a whole number of at least 0 (0: every case)");
      if (value.is_number_unsigned()) made->sample = value.get<std::size_t>();
    } else if (key == "adapt") {
      if (!value.is_boolean()) return error(400, "adapt must be true or false");
      made->adapt = value.get<bool>();
    } else {
      return error(400, "unknown field " + key + " (known: target, sample, adapt)");
    }
  }
  if (made->target.empty()) return error(400, "target is missing: name a solution field");

  std::lock_guard<std::mutex> hold(mutex_);
  if (running_)
    return error(409, "evaluation " + running_->id + " is still running: wait for it or cancel it");
  {
    std::shared_lock<std::shared_mutex> kb(kblock_);
    if (kb_.casebase.empty()) return error(400, "the casebase holds no cases");
    const engine::querystate probe(kb_);
    if (!evaluation::issolutionfield(probe.st, made->target))
      return error(400, made->target + " is not a solution field of any case");
    const std::vector<const caseinst*> all = evaluation::querycases(probe.st, made->target);
    made->queries = evaluation::sample(all, made->sample);
    if (made->queries.size() < all.size()) made->sampledfrom = all.size();
  }
  made->total = made->queries.size();
  made->id = std::to_string(next_++);
  if (runner_.joinable()) runner_.join();  // the last run has ended
  running_ = made;
  jobs_.push_back(made);
  while (jobs_.size() > KEPTJOBS) jobs_.erase(jobs_.begin());
  runner_ = std::thread([this, made] { run(made); });
  answer a;
  a.status = 202;
  a.body = statusof(*made);
  return a;
}

void evaluations::run(std::shared_ptr<job> j) {
  // The queries go in batches: this thread holds the casebase lock shared
  // for a batch while the workers answer it, and lets go between batches.
  // Were each worker to take the lock for each query, the lock would never
  // be free of readers, and an addition would wait for the whole run.
  const std::size_t n = j->queries.size();
  const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(threads_, n));
  const std::size_t batch = workers * 8;
  std::vector<evaluation::queryresult> results(n);
  std::mutex m;
  std::condition_variable start, finish;
  std::size_t phase = 0, finished = 0, batchend = 0;
  bool quit = false;
  std::atomic<std::size_t> next{0};
  std::string fault;
  auto work = [&] {
    engine::querystate own(kb_);
    std::size_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(m);
        start.wait(hold, [&] { return quit || phase != seen; });
        if (quit) return;
        seen = phase;
      }
      try {
        for (std::size_t i; !j->cancelled && (i = next.fetch_add(1)) < batchend;) {
          results[i] = evaluation::runquery(own.st, *j->queries[i], j->target, j->adapt);
          own.out.str("");
          own.err.str("");
          j->done.fetch_add(1);
        }
      } catch (const std::exception& e) {
        const std::lock_guard<std::mutex> hold(m);
        if (fault.empty()) fault = e.what();
        j->cancelled = true;
      } catch (...) {
        const std::lock_guard<std::mutex> hold(m);
        if (fault.empty()) fault = "the evaluation stopped on an unknown fault";
        j->cancelled = true;
      }
      const std::lock_guard<std::mutex> hold(m);
      if (++finished == workers) finish.notify_one();
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(work);
  for (std::size_t begin = 0; begin < n && !j->cancelled; begin = batchend) {
    const std::shared_lock<std::shared_mutex> casebase(kblock_);
    std::unique_lock<std::mutex> hold(m);
    next = begin;
    batchend = std::min(n, begin + batch);
    finished = 0;
    ++phase;
    start.notify_all();
    finish.wait(hold, [&] { return finished == workers; });
  }
  {
    const std::lock_guard<std::mutex> hold(m);
    quit = true;
  }
  start.notify_all();
  for (std::thread& t : pool) t.join();

  json result;
  std::string endstate = "done";
  if (!fault.empty()) {
    endstate = "failed";
  } else if (j->cancelled) {
    endstate = "cancelled";
  } else {
    evaluation::summary s = evaluation::summarize(j->target, results);
    s.sampledfrom = j->sampledfrom;
    result = evaluation::reportjson(s);
    if (s.numeric) {
      std::vector<const evaluation::queryresult*> scored;
      for (const auto& r : results)
        if (r.status == evaluation::outcome::answered && r.actual.type == NUMBERTYPE &&
            r.predicted.type == NUMBERTYPE)
          scored.push_back(&r);
      json points = json::array();
      const std::size_t step = std::max<std::size_t>(1, (scored.size() + MAXPOINTS - 1) / MAXPOINTS);
      for (std::size_t i = 0; i < scored.size(); i += step)
        points.push_back(json::array({scored[i]->actual.number, scored[i]->predicted.number,
                                      scored[i]->query}));
      result["points"] = std::move(points);
    } else {
      json matrix = json::object();
      matrix["rows"] = s.rows;
      matrix["columns"] = s.columns;
      matrix["counts"] = s.confusion;
      result["matrix"] = std::move(matrix);
    }
  }
  std::lock_guard<std::mutex> hold(mutex_);
  j->elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - j->started).count();
  j->state = endstate;
  j->result = std::move(result);
  j->error = fault;
  j->queries.clear();
  j->queries.shrink_to_fit();
  if (running_ == j) running_.reset();
}

answer evaluations::status(const std::string& id) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& j : jobs_)
    if (j->id == id) {
      answer a;
      a.body = statusof(*j);
      return a;
    }
  return error(404, "no evaluation " + id);
}

answer evaluations::cancel(const std::string& id) {
  std::shared_ptr<job> found;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& j : jobs_)
      if (j->id == id) found = j;
    if (!found) return error(404, "no evaluation " + id);
    if (found->state != "running") {
      answer a;
      a.body = statusof(*found);
      return a;
    }
    found->cancelled = true;
  }
  // The queries in flight finish: wait for the run to end, briefly.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (found->state != "running") break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard<std::mutex> hold(mutex_);
  answer a;
  a.body = statusof(*found);
  return a;
}

namespace {

void give(response& res, const answer& a) { res.json(a.status, a.body); }

void giveasset(const request& req, response& res) {
  const asset* a = findasset(req.path);
  if (!a) return res.error(404, "no such path: " + req.path);
  res.asset(std::string(a->type), std::string(a->body));
}

}  // namespace

void addroutes(server& http) {
  auto runs = std::make_shared<evaluations>(http.served().kb, http.kblock());
  // The page and its assets come from memory: quick, so that the page
  // loads while every worker is busy with retrievals or an evaluation.
  http.route("GET", "/", giveasset, true);
  http.route("GET", "/page/[A-Za-z0-9_.-]+", giveasset, true);
  http.route("GET", "/cases", [&http](const request& req, response& res) {
    std::map<std::string, std::string> params;
    for (const auto& [key, value] : req.query) params.emplace(key, value);
    std::shared_lock<std::shared_mutex> hold(http.kblock());
    give(res, casespage(http.served().kb, params));
  });
  http.route("GET", "/evaluations", [runs](const request&, response& res) { give(res, runs->list()); });
  http.route("POST", "/evaluations", [runs](const request& req, response& res) {
    json body;
    std::string why;
    if (!jsonread::parse(req.body, body, why)) return res.error(400, "bad JSON: " + why);
    give(res, runs->start(body));
  });
  http.route("GET", "/evaluations/([0-9]+)", [runs](const request& req, response& res) {
    give(res, runs->status(req.matches[0]));
  });
  http.route("DELETE", "/evaluations/([0-9]+)", [runs](const request& req, response& res) {
    give(res, runs->cancel(req.matches[0]));
  });
}

}  // namespace veltran::serving::workbench
