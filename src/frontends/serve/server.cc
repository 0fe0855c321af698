#include "frontends/serve/server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <map>
#include <ostream>
#include <thread>

#include "engine/query.h"
#include "frontends/serve/addcase.h"
#include "frontends/serve/casejson.h"
#include "frontends/serve/workbench.h"
#include "kb/interned.h"
#include "retain/update.h"

namespace veltran::serving {

using json = nlohmann::ordered_json;

namespace {

// When the request being answered on this thread reached the router. A
// request refused before it (a bad request line, headers too long) has none.
thread_local std::chrono::steady_clock::time_point requeststart;
thread_local bool requeststarted = false;
// Whether the server itself ends the connection once the answer is written.
thread_local bool closing = false;

void closeafter(httplib::Response& res) {
  res.set_header("Connection", "close");
  closing = true;
}

void sendjson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  // Texts of the case file need not be UTF-8: bytes that are not are
  // replaced, so that an answer is always valid JSON.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n",
                  "application/json");
}

void senderror(httplib::Response& res, int status, const std::string& message) {
  json body = json::object();
  body["error"] = message;
  sendjson(res, status, body);
}

// A path as it may stand in a log line: control characters and bytes
// beyond ASCII are written as \xHH, so that a request cannot forge a line.
std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The port and printed address of a socket address, or false.
bool addressof(const sockaddr_storage& a, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    if (!inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) return false;
    port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    if (!inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) return false;
    port = ntohs(v6.sin6_port);
  } else {
    return false;
  }
  ip = text;
  return true;
}

// Ends a connection whose answer is written: the end of the answer is sent
// first, then what the client still sends (the rest of a body refused
// before it was read) is read and dropped for a short while, so that the
// client reads the answer instead of a reset; then reading ends too, and
// the library closes the socket as one the client ended.
void lingeringclose(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::size_t dropped = 0;
  char buffer[65536];
  while (dropped < (64u << 20)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_RD);
}

// Ends the connection the request came on, once its answer is written: the
// library keeps a connection open after an answer it gives on its own (a
// body over the limit), whatever the answer says, so the socket is shut
// down here and the library then closes it as a connection the client
// ended. The socket is found by its two ends, which no other connection
// shares; it stays open until the thread answering on it closes it.
void endconnection(const httplib::Request& req) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return;
  while (const dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(fds)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t locallen = sizeof local, peerlen = sizeof peer;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &locallen) != 0 ||
        ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerlen) != 0)
      continue;
    std::string localip, peerip;
    int localport = -1, peerport = -1;
    if (!addressof(local, localip, localport) || !addressof(peer, peerip, peerport)) continue;
    if (peerport == req.remote_port && peerip == req.remote_addr && localport == req.local_port &&
        localip == req.local_addr) {
      lingeringclose(static_cast<int>(fd));
      break;
    }
  }
  ::closedir(fds);
}

// The JSON of a request body, or false with a 400 answer given.
bool readbody(const httplib::Request& req, httplib::Response& res, json& body) {
  try {
    body = json::parse(req.body);
    return true;
  } catch (const json::exception& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at ...": the library's
    // tag says nothing to a client.
    if (what.rfind("[json.", 0) == 0 && what.find("] ") != std::string::npos)
      what.erase(0, what.find("] ") + 2);
    senderror(res, 400, "bad JSON: " + what);
    return false;
  }
}

std::string oneline(std::string message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  for (char& ch : message)
    if (ch == '\n') ch = ' ';
  return message;
}

const char* const CASEPATH = R"(/cases/([^/]+))";

}  // namespace

server::server(state& st, options opts, std::ostream& log)
    : st_(st), opts_(std::move(opts)), log_(log), http_(std::make_unique<httplib::Server>()) {
  // The definition does not change while the server runs.
  definition_ = definitionjson(st_.kb).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  header_ = caseheader(st_.io.casefilename);
  evaluations_ = std::make_unique<workbench::evaluations>(st_.kb, kblock_);
  // Requests are answered on many threads, which share the intern table.
  internconcurrently();
  // Each open connection holds a thread until it is closed or idle for
  // the keep-alive time, so there are more threads than cores: a few idle
  // clients must not keep the others waiting.
  const int threads =
      opts_.threads > 0 ? opts_.threads
                        : static_cast<int>(std::max(32u, 2 * std::thread::hardware_concurrency()));
  http_->new_task_queue = [threads] {
    return new httplib::ThreadPool(static_cast<size_t>(threads));
  };
  http_->set_payload_max_length(opts_.maxbody);
  http_->set_read_timeout(opts_.readtimeout, 0);
  http_->set_write_timeout(opts_.writetimeout, 0);
  http_->set_keep_alive_timeout(opts_.keepalive);
  // A connection holds a thread while it lasts; after this many requests
  // it is closed, so that clients beyond the thread count get their turn.
  http_->set_keep_alive_max_count(100);
  http_->set_tcp_nodelay(true);
  // The library's default also sets SO_REUSEPORT, with which a second
  // server on a port in use would share it silently instead of failing.
  http_->set_socket_options([this](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listener_ = sock;
  });
  routes();
}

server::~server() {
  stop();
  evaluations_.reset();  // its runs end before the casebase goes
}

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

bool server::bind() {
  if (opts_.port == 0) {
    port_ = http_->bind_to_any_port(opts_.host);
  } else {
    port_ = http_->bind_to_port(opts_.host, opts_.port) ? opts_.port : -1;
  }
  // The library listens with a backlog of 5, which a burst of clients
  // overflows; listening again on the same socket raises it.
  if (port_ >= 0 && listener_ >= 0) ::listen(listener_, SOMAXCONN);
  if (port_ < 0) {
    std::lock_guard<std::mutex> hold(logmutex_);
    log_ << "veltran serve: cannot listen on " << opts_.host << " port " << opts_.port << "\n";
    log_.flush();
    return false;
  }
  return true;
}

bool server::run() {
  running_ = true;
  bool ok = true;
  if (!stopping_) ok = http_->listen_after_bind();
  running_ = false;
  return ok;
}

void server::refuse() { stopping_ = true; }

void server::stop() {
  stopping_ = true;
  // `run` may not have entered its loop yet; the library stops only a
  // running loop.
  for (int i = 0; i < 2000 && running_ && !http_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  http_->stop();
}

void server::logline(const httplib::Request& req, const httplib::Response& res) {
  if (closing) endconnection(req);
  closing = false;
  const bool timed = requeststarted;
  requeststarted = false;
  if (opts_.quiet) return;
  std::string elapsed = "-";
  if (timed) {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - requeststart)
            .count();
    char text[32];
    std::snprintf(text, sizeof text, "%.3fms", ms);
    elapsed = text;
  }
  char when[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string line = std::string(when) + " " + printable(req.method) + " " + printable(req.path) +
                     " " + std::to_string(res.status) + " " + elapsed + "\n";
  std::lock_guard<std::mutex> hold(logmutex_);
  log_ << line;
  log_.flush();
}

void server::routes() {
  httplib::Server& http = *http_;

  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    requeststart = std::chrono::steady_clock::now();
    requeststarted = true;
    if (stopping_) {
      senderror(res, 503, "the server is shutting down");
      closeafter(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    // A body announced as too large is refused before it is read.
    if (req.has_header("Content-Length")) {
      const std::string announced = req.get_header_value("Content-Length");
      char* end = nullptr;
      errno = 0;
      const unsigned long long length = std::strtoull(announced.c_str(), &end, 10);
      if (errno == ERANGE || length > opts_.maxbody) {
        res.status = 413;
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  http.set_logger(
      [this](const httplib::Request& req, const httplib::Response& res) { logline(req, res); });

  // Statuses the library sets on its own (no route, a body too large, a
  // request it cannot read) get a JSON body like every other error.
  http.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        switch (res.status) {
          case 404:
            senderror(res, 404, "no such path: " + req.path);
            break;
          case 413:
            senderror(res, 413, "the request body is larger than the limit of 1 MiB");
            closeafter(res);
            break;
          case 414:
            senderror(res, 414, "the request path is too long");
            closeafter(res);
            break;
          default:
            senderror(res, res.status, "the request could not be read");
            closeafter(res);
        }
        return httplib::Server::HandlerResponse::Handled;
      }));

  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr thrown) {
        std::string what = "internal error";
        try {
          if (thrown) std::rethrow_exception(thrown);
        } catch (const std::exception& e) {
          what += std::string(": ") + e.what();
        } catch (...) {
        }
        senderror(res, 500, what);
      });

  http.Get("/health", [this](const httplib::Request&, httplib::Response& res) {
    std::shared_lock<std::shared_mutex> hold(kblock_);
    json body = json::object();
    body["status"] = "ok";
    body["cases"] = st_.kb.casebase.size();
    sendjson(res, 200, body);
  });

  http.Get("/definition", [this](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content(definition_, "application/json");
  });

  http.Get(CASEPATH, [this](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    std::shared_lock<std::shared_mutex> hold(kblock_);
    for (const auto& c : st_.kb.casebase)
      if (c->name == name) return sendjson(res, 200, casejson(*c));
    senderror(res, 404, "no case named " + name);
  });

  http.Post("/retrieve", [this](const httplib::Request& req, httplib::Response& res) {
    json query;
    if (!readbody(req, res, query)) return;
    std::unique_ptr<engine::querystate> qs = borrowstate();
    json answer;
    {
      std::shared_lock<std::shared_mutex> hold(kblock_);
      answer = engine::answerquery(qs->st, query);
    }
    givebackstate(std::move(qs));
    sendjson(res, engine::iserror(answer) ? 400 : 200, answer);
  });

  http.Post("/cases", [this](const httplib::Request& req, httplib::Response& res) {
    // The texts of a case that is refused are forgotten with this scope;
    // those of a case added are made permanent as it joins the casebase.
    const transientinterns scope;
    json body;
    if (!readbody(req, res, body)) return;
    // The case definition does not change while the server runs, so the
    // case is read and checked before the casebase is locked.
    std::string error;
    std::unique_ptr<newcase> made = readnewcase(st_.kb, header_, body, error);
    if (!made) return senderror(res, 400, error);
    std::unique_lock<std::shared_mutex> hold(kblock_);
    std::string message;
    switch (appendcase(st_, made->c(), made->name, message)) {
      case addresult::added:
        return sendjson(res, 201, casejson(*st_.kb.casebase.front()));
      case addresult::nametaken:
        return senderror(res, 409, oneline(message));
      default:
        // Refused, or kept in this casebase only because the case file
        // could not be written safely: the case is not in the file.
        return senderror(res, 400, oneline(message));
    }
  });

  // The workbench: its page and assets, the casebase a page at a time, and
  // evaluations.
  auto sendanswer = [](httplib::Response& res, const workbench::answer& a) {
    sendjson(res, a.status, a.body);
  };
  auto sendasset = [](const httplib::Request& req, httplib::Response& res) {
    const workbench::asset* a = workbench::findasset(req.path);
    if (!a) return senderror(res, 404, "no such path: " + req.path);
    res.status = 200;
    res.set_content(std::string(a->body), std::string(a->type));
  };
  http.Get("/", sendasset);
  http.Get(R"(/page/[A-Za-z0-9_.-]+)", sendasset);
  http.Get("/cases", [this, sendanswer](const httplib::Request& req, httplib::Response& res) {
    std::map<std::string, std::string> params;
    for (const auto& [key, value] : req.params) params.emplace(key, value);
    std::shared_lock<std::shared_mutex> hold(kblock_);
    sendanswer(res, workbench::casespage(st_.kb, params));
  });
  http.Get("/evaluations", [this, sendanswer](const httplib::Request&, httplib::Response& res) {
    sendanswer(res, evaluations_->list());
  });
  http.Post("/evaluations", [this, sendanswer](const httplib::Request& req, httplib::Response& res) {
    json body;
    if (!readbody(req, res, body)) return;
    sendanswer(res, evaluations_->start(body));
  });
  http.Get(R"(/evaluations/([0-9]+))", [this, sendanswer](const httplib::Request& req,
                                                         httplib::Response& res) {
    sendanswer(res, evaluations_->status(req.matches[1]));
  });
  http.Delete(R"(/evaluations/([0-9]+))", [this, sendanswer](const httplib::Request& req,
                                                            httplib::Response& res) {
    sendanswer(res, evaluations_->cancel(req.matches[1]));
  });

  // A known path asked with another method.
  auto refusemethod = [](const char* allowed) {
    return [allowed](const httplib::Request& req, httplib::Response& res) {
      senderror(res, 405, "method " + req.method + " is not allowed here; allowed: " + allowed);
      res.set_header("Allow", allowed);
    };
  };
  for (const char* path : {"/health", "/definition", CASEPATH}) {
    auto refuse = refusemethod("GET, HEAD");
    http.Post(path, refuse).Put(path, refuse).Patch(path, refuse).Delete(path, refuse);
    http.Options(path, refuse);
  }
  {
    auto refuse = refusemethod("POST");
    http.Get("/retrieve", refuse).Put("/retrieve", refuse).Patch("/retrieve", refuse);
    http.Delete("/retrieve", refuse).Options("/retrieve", refuse);
  }
  for (const char* path : {"/cases", "/evaluations"}) {
    auto refuse = refusemethod("GET, HEAD, POST");
    http.Put(path, refuse).Patch(path, refuse).Delete(path, refuse).Options(path, refuse);
  }
}

}  // namespace veltran::serving
