#include "frontends/serve/server.h"

#include <ostream>
#include <thread>

#include "engine/jsonread.h"
#include "engine/query.h"
#include "frontends/serve/addcase.h"
#include "frontends/serve/casejson.h"
#include "kb/interned.h"
#include "retain/update.h"

namespace veltran::serving {

using json = nlohmann::ordered_json;

std::string request::param(const std::string& name, const std::string& otherwise) const {
  for (const auto& [key, value] : query)
    if (key == name) return value;
  return otherwise;
}

bool request::hasparam(const std::string& name) const {
  for (const auto& pair : query)
    if (pair.first == name) return true;
  return false;
}

std::string request::header(const std::string& name) const {
  auto same = [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  };
  for (const auto& [key, value] : headers)
    if (same(key, name)) return value;
  return "";
}

void response::json(int code, const nlohmann::ordered_json& value) {
  status = code;
  contenttype = "application/json";
  // Texts of the case file need not be UTF-8: bytes that are not are
  // replaced, so that an answer is always valid JSON.
  body = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void response::error(int code, const std::string& message) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["error"] = message;
  json(code, value);
}

namespace {

// "UTF-16" or "UTF-32" when a body begins as JSON text in that encoding
// does (a byte order mark, or the zero bytes of its first ASCII
// character), else "". A UTF-8 JSON text has no zero byte among its first
// two.
std::string otherencoding(const std::string& body) {
  auto at = [&](std::size_t i) { return i < body.size() ? static_cast<unsigned char>(body[i]) : 1; };
  if ((at(0) == 0 && at(1) == 0) || (at(0) == 0xff && at(1) == 0xfe && at(2) == 0 && at(3) == 0) ||
      (at(1) == 0 && at(2) == 0 && at(3) == 0))
    return "UTF-32";
  if ((at(0) == 0xff && at(1) == 0xfe) || (at(0) == 0xfe && at(1) == 0xff) || at(0) == 0 ||
      at(1) == 0)
    return "UTF-16";
  return "";
}

// The JSON of a request body, or false with a 400 answer given.
bool readbody(const request& req, response& res, json& body) {
  std::string why;
  if (req.body.empty()) why = "empty body";
  if (const std::string other = otherencoding(req.body); why.empty() && !other.empty())
    why = "the body is in " + other + ", not UTF-8";
  if (why.empty() && jsonread::parse(req.body, body, why)) return true;
  res.error(400, "bad JSON: " + why);
  return false;
}

std::string oneline(std::string message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  for (char& ch : message)
    if (ch == '\n') ch = ' ';
  return message;
}

const char* const CASEPATH = R"(/cases/([^/]+))";

}  // namespace

std::unique_ptr<engine::querystate> server::borrowstate() {
  {
    std::lock_guard<std::mutex> hold(statesmutex_);
    if (!states_.empty()) {
      std::unique_ptr<engine::querystate> qs = std::move(states_.back());
      states_.pop_back();
      return qs;
    }
  }
  return std::make_unique<engine::querystate>(st_.kb);
}

void server::givebackstate(std::unique_ptr<engine::querystate> qs) {
  // What the consultation wrote to the state's streams is not kept.
  qs->out.str("");
  qs->err.str("");
  qs->out.clear();
  qs->err.clear();
  std::lock_guard<std::mutex> hold(statesmutex_);
  states_.push_back(std::move(qs));
}

std::string server::url() const {
  const bool v6 = opts_.host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + opts_.host + "]" : opts_.host) + ":" + std::to_string(port_);
}

void server::routes() {
  // The definition does not change while the server runs.
  definition_ = definitionjson(st_.kb).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  header_ = caseheader(st_.io.casefilename);
  // Requests are answered on many threads, which share the intern table.
  internconcurrently();

  route("GET", "/health", [this](const request&, response& res) {
    std::shared_lock<std::shared_mutex> hold(kblock_);
    json body = json::object();
    body["status"] = "ok";
    body["cases"] = st_.kb.casebase.size();
    res.json(200, body);
  }, true);

  route("GET", "/definition", [this](const request&, response& res) {
    res.status = 200;
    res.body = definition_;
  }, true);

  route("GET", CASEPATH, [this](const request& req, response& res) {
    const std::string& name = req.matches[0];
    std::shared_lock<std::shared_mutex> hold(kblock_);
    for (const auto& c : st_.kb.casebase)
      if (c->name == name) return res.json(200, casejson(*c));
    res.error(404, "no case named " + name);
  });

  route("POST", "/retrieve", [this](const request& req, response& res) {
    json query;
    if (!readbody(req, res, query)) return;
    std::unique_ptr<engine::querystate> qs = borrowstate();
    json answer;
    {
      std::shared_lock<std::shared_mutex> hold(kblock_);
      answer = engine::answerquery(qs->st, query);
    }
    givebackstate(std::move(qs));
    res.json(engine::iserror(answer) ? 400 : 200, answer);
  });

  route("POST", "/cases", [this](const request& req, response& res) {
    // The texts of a case that is refused are forgotten with this scope;
    // those of a case added are made permanent as it joins the casebase.
    const transientinterns scope;
    json body;
    if (!readbody(req, res, body)) return;
    // The case definition does not change while the server runs, so the
    // case is read and checked before the casebase is locked.
    std::string error;
    std::unique_ptr<newcase> made = readnewcase(st_.kb, header_, body, error);
    if (!made) return res.error(400, error);
    std::unique_lock<std::shared_mutex> hold(kblock_);
    refusal refused;
    if (storenewcase(st_, *made, refused)) return res.json(201, casejson(*st_.kb.casebase.front()));
    return res.error(refused.status, oneline(refused.error));
  });
}

}  // namespace veltran::serving
