// The HTTP side of the server: one event loop (Boost.Asio, with HTTP/1.1
// read and written by Boost.Beast) holds every connection without a thread
// of its own; requests read in full are answered on worker threads; the
// access log is written by a thread of its own, so that a log that blocks
// or fails never holds up an answer.
#include <malloc.h>
#include <sys/resource.h>

#include <utility>
#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <list>
#include <optional>
#include <ostream>
#include <regex>
#include <thread>
#include <unordered_map>

#include "engine/query.h"
#include "frontends/serve/server.h"

namespace veltran::serving {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using steady = std::chrono::steady_clock;

namespace {

// A text as it may stand in a log line: control characters and bytes
// beyond ASCII are written as \xHH, so that a request cannot forge a line.
std::string printable(std::string_view text) {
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

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

int hexvalue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded; in a query, '+' is a blank too.
std::string decode(std::string_view text, bool query) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && hexvalue(text[i + 1]) >= 0 &&
        hexvalue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexvalue(text[i + 1]) * 16 + hexvalue(text[i + 2]));
      i += 2;
    } else if (query && c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

steady::duration seconds(double s) {
  return std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(s));
}

std::string sv(beast::string_view s) { return std::string(s.data(), s.size()); }

// The media type of a Content-Type that a JSON body may have:
// application/json, with no parameter but a charset of UTF-8.
bool isjson(std::string_view contenttype) {
  const std::size_t semi = contenttype.find(';');
  if (lower(trim(contenttype.substr(0, semi))) != "application/json") return false;
  if (semi == std::string_view::npos) return true;
  std::string rest = lower(trim(contenttype.substr(semi + 1)));
  if (rest.empty()) return true;
  return rest == "charset=utf-8" || rest == "charset=\"utf-8\"";
}

const char* const CSP =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; font-src 'self'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

constexpr const char* METHODORDER[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};

}  // namespace

class connection;

struct routeentry {
  std::string method;
  std::regex pattern;
  handler answer;
  bool quick;
};

struct server::impl {
  explicit impl(server& s) : owner(s), opts(s.opts_) {}

  server& owner;
  const options& opts;
  bool ending = false;  // on the loop's thread: stop was asked
  std::atomic<bool> endasked{false};

  // The open connections and how many each client address has.
  std::mutex connmutex;
  std::list<connection*> open;
  std::unordered_map<std::string, int> perclient;
  steady::time_point trimmed;

  std::shared_mutex routemutex;
  std::vector<routeentry> routes;

  // Names the Host header may give (besides the connection's own address).
  std::vector<std::string> hostnames;

  // Requests read in full wait here for a thread: `workers` for most,
  // `quick` for the handlers that only read something small, so that they
  // are answered while every worker is busy with long requests.
  struct lane {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    bool done = false;
    std::vector<std::thread> threads;

    void submit(std::function<void()> job) {
      {
        std::lock_guard<std::mutex> hold(mutex);
        jobs.push_back(std::move(job));
      }
      ready.notify_one();
    }
    void work() {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock<std::mutex> hold(mutex);
          ready.wait(hold, [&] { return done || !jobs.empty(); });
          if (jobs.empty()) return;
          job = std::move(jobs.front());
          jobs.pop_front();
        }
        job();
      }
    }
    void start(int count) {
      for (int i = 0; i < count; ++i) threads.emplace_back([this] { work(); });
    }
    void stop() {
      {
        std::lock_guard<std::mutex> hold(mutex);
        done = true;
      }
      ready.notify_all();
      for (std::thread& t : threads) t.join();
      threads.clear();
    }
  };
  lane workers;
  lane quick;

  std::mutex logmutex;
  std::condition_variable logready;
  std::condition_variable logidle;
  std::deque<std::string> lines;
  bool logdone = false;
  bool logbusy = false;
  std::thread logger;
  std::atomic<std::size_t> dropped{0};

  // Last, so that they go first: what is still queued on the loop (the
  // connections) goes while the rest is there.
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::steady_timer retry{ioc};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work{
      net::make_work_guard(ioc)};

  // Bytes of large bodies and answers held now (see options::maxheld).
  std::atomic<std::size_t> held{0};
  static constexpr std::size_t SMALL = 64u << 10;  // a body or answer up to this is not counted

  // Counts `n` bytes as held, unless that goes over the limit (an answer
  // alone is always let through: `alone`).
  bool take(std::size_t n, bool alone) {
    std::size_t now = held.load();
    for (;;) {
      if (now + n > opts.maxheld && !(alone && now == 0)) return false;
      if (held.compare_exchange_weak(now, now + n)) return true;
    }
  }

  int port() const { return owner.port_; }
  bool refusing() const { return owner.stopping_; }

  void accept();
  void endall();
  void log(std::string line) {
    if (opts.quiet) return;
    {
      std::lock_guard<std::mutex> hold(logmutex);
      if (lines.size() >= opts.loglines) {
        ++dropped;
        return;
      }
      lines.push_back(std::move(line));
    }
    logready.notify_one();
  }
  void write_() {
    std::unique_lock<std::mutex> hold(logmutex);
    for (;;) {
      logready.wait(hold, [&] { return logdone || !lines.empty(); });
      if (lines.empty()) return;
      std::deque<std::string> batch;
      batch.swap(lines);
      logbusy = true;
      hold.unlock();
      for (const std::string& line : batch) {
        std::ostream& out = owner.log_;
        out << line;
        out.flush();
        if (!out) {
          out.clear();
          ++dropped;
        }
      }
      hold.lock();
      logbusy = false;
      if (lines.empty()) logidle.notify_all();
    }
  }
  // Waits until every line handed to the log is written or dropped.
  void drainlog() {
    std::unique_lock<std::mutex> hold(logmutex);
    logidle.wait_for(hold, std::chrono::seconds(10), [&] { return lines.empty() && !logbusy; });
  }
  void stopthreads() {
    workers.stop();
    quick.stop();
    {
      std::lock_guard<std::mutex> hold(logmutex);
      logdone = true;
    }
    logready.notify_all();
    if (logger.joinable()) logger.join();
  }

  // The route for a method and path: the handler and the pattern's groups;
  // else the methods the path allows (empty: no such path).
  bool find(const std::string& method, const std::string& path, handler& h, bool& fast,
            std::vector<std::string>& matches, std::vector<std::string>& allowed) {
    const std::string wanted = method == "HEAD" ? "GET" : method;
    std::shared_lock<std::shared_mutex> hold(routemutex);
    for (const routeentry& r : routes) {
      std::smatch m;
      if (!std::regex_match(path, m, r.pattern)) continue;
      if (r.method == wanted) {
        h = r.answer;
        fast = r.quick;
        matches.clear();
        for (std::size_t i = 1; i < m.size(); ++i) matches.push_back(m[i].str());
        return true;
      }
      if (std::find(allowed.begin(), allowed.end(), r.method) == allowed.end())
        allowed.push_back(r.method);
      if (r.method == "GET" && std::find(allowed.begin(), allowed.end(), "HEAD") == allowed.end())
        allowed.push_back("HEAD");
    }
    return false;
  }
};

// One client connection: its requests one after the other, each read with
// a time limit for its whole header and one for its whole body.
class connection : public std::enable_shared_from_this<connection> {
 public:
  connection(server::impl& srv, tcp::socket socket, std::string client, std::string local)
      : srv_(srv),
        stream_(std::move(socket)),
        buffer_(srv.opts.maxheader + 4096),
        client_(std::move(client)),
        local_(std::move(local)) {}

  ~connection() {
    release();
    std::lock_guard<std::mutex> hold(srv_.connmutex);
    srv_.open.erase(self_);
    if (--srv_.perclient[client_] <= 0) srv_.perclient.erase(client_);
    // Once the last connection is gone, what the many held is given back
    // to the system (at most once a second).
    if (srv_.open.empty() && steady::now() - srv_.trimmed > std::chrono::seconds(1)) {
      srv_.trimmed = steady::now();
      ::malloc_trim(0);
    }
  }

  void registered(std::list<connection*>::iterator self) { self_ = self; }

  void start() { waitrequest(); }

  // The server stops: a connection that is not in the middle of a request
  // is closed now, the others once answered.
  void end() {
    if (busy_) return;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

 private:
  void waitrequest() {
    busy_ = false;
    if (srv_.ending) return end();
    timed_ = false;
    method_ = "-";
    path_ = "-";
    version_ = 11;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(srv_.opts.maxheader));
    parser_->body_limit(srv_.opts.maxbody);
    if (buffer_.size() > 0) return readheader();
    // Idle until the first byte of the next request.
    stream_.expires_after(seconds(srv_.opts.idletimeout));
    stream_.async_read_some(buffer_.prepare(1024),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->end();
                              self->buffer_.commit(n);
                              self->readheader();
                            });
  }

  void readheader() {
    stream_.expires_after(seconds(srv_.opts.headertimeout));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->onheader(ec);
                            });
  }

  void onheader(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      // The header is complete; its Content-Length is over the limit.
      takerequestline();
      return refuse(413, "the request body is larger than the limit of 1 MiB");
    }
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      const auto data = buffer_.data();
      const std::string_view seen(static_cast<const char*>(data.data()), data.size());
      if (seen.find("\r\n") == std::string_view::npos && seen.find('\n') == std::string_view::npos)
        return refuse(414, "the request path is too long");
      return refuse(431, "the request header is larger than the limit of " +
                             std::to_string(srv_.opts.maxheader / 1024) + " KiB");
    }
    if (ec == beast::error::timeout || ec == http::error::end_of_stream ||
        ec == http::error::partial_message || ec == net::error::eof ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset ||
        ec == net::error::bad_descriptor)
      return end();
    if (ec) return refuse(400, "the request could not be read");

    takerequestline();
    auto& req = parser_->get();
    std::size_t count = 0;
    for (auto it = req.begin(); it != req.end(); ++it) ++count;
    if (count > srv_.opts.maxheaderlines)
      return refuse(431, "the request has more than " +
                             std::to_string(srv_.opts.maxheaderlines) + " header lines");
    // Where two readers of the request could disagree (a proxy in front
    // and this server), it is refused: a second Host, or a transfer coding
    // besides chunked, whose body this server would read otherwise than
    // one that knows the coding.
    if (req.count(http::field::host) > 1) return refuse(400, "the request has more than one Host header");
    if (const auto te = req.find(http::field::transfer_encoding); te != req.end()) {
      if (lower(trim(sv(te->value()))) != "chunked" || req.count(http::field::transfer_encoding) > 1)
        return refuse(400, "the transfer coding " + printable(sv(te->value())) +
                               " is not taken; send the body with a Content-Length or chunked");
    }

    rq_ = std::make_shared<request>();
    rq_->method = method_;
    rq_->target = target_;
    const std::size_t question = rq_->target.find('?');
    rq_->path = path_;
    if (question != std::string::npos) {
      std::string_view query = std::string_view(rq_->target).substr(question + 1);
      while (!query.empty()) {
        const std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        if (!pair.empty()) {
          const std::size_t eq = pair.find('=');
          rq_->query.emplace_back(decode(pair.substr(0, eq), true),
                                  eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1), true));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
      }
    }
    for (const auto& field : req) rq_->headers.emplace_back(sv(field.name_string()), sv(field.value()));
    rq_->client = client_;

    if (srv_.refusing()) return refuse(503, "the server is shutting down");
    const auto host = req.find(http::field::host);
    if (host == req.end() && version_ >= 11) return refuse(400, "the request has no Host header");
    if (authority_) {
      // A scheme other than http names no resource of this server.
      if (scheme_ != "http")
        return refuse(421, "this server answers http, not " + printable(scheme_), false);
      if (!servedhost(*authority_))
        return refuse(421, "this server does not answer for the host " + printable(*authority_), false);
    } else if (host != req.end() && !servedhost(sv(host->value()))) {
      return refuse(421, "this server does not answer for the host " + printable(sv(host->value())),
                    false);
    }

    std::vector<std::string> allowed;
    if (!srv_.find(method_, path_, handler_, quick_, rq_->matches, allowed)) {
      if (allowed.empty()) return refuse(404, "no such path: " + path_, false);
      std::vector<std::string> ordered;
      for (const char* m : METHODORDER)
        if (std::find(allowed.begin(), allowed.end(), m) != allowed.end()) ordered.push_back(m);
      for (const std::string& m : allowed)
        if (std::find(ordered.begin(), ordered.end(), m) == ordered.end()) ordered.push_back(m);
      std::string list;
      for (const std::string& m : ordered) list += (list.empty() ? "" : ", ") + m;
      response r;
      r.error(405, "method " + printable(method_) + " is not allowed here; allowed: " + list);
      r.headers.emplace_back("Allow", list);
      return answer(r);
    }
    if (method_ == "POST" || method_ == "PUT" || method_ == "PATCH") {
      const auto type = req.find(http::field::content_type);
      if (type == req.end() || !isjson(sv(type->value())))
        return refuse(415, "the body must be sent as Content-Type: application/json", false);
      if (!parser_->content_length() && !parser_->chunked())
        return refuse(411, "the request needs a body, with a Content-Length or chunked");
    }
    // A large body is read only while the bodies and answers held in all
    // leave room for it, so that many clients sending large bodies at once
    // cannot take the memory of the machine.
    const std::size_t body = parser_->content_length() ? static_cast<std::size_t>(*parser_->content_length())
                             : parser_->chunked()      ? srv_.opts.maxbody
                                                       : 0;
    if (body > server::impl::SMALL) {
      if (!srv_.take(body, false))
        return refuse(503, "the server is reading too many large requests at once; try again shortly");
      charged_ += body;
    }
    if (parser_->is_done()) return dispatch();
    const auto expect = req.find(http::field::expect);
    // An HTTP/1.0 client knows no interim answer: it is sent the body's
    // answer only.
    if (expect != req.end() && version_ >= 11 && lower(sv(expect->value())) == "100-continue") {
      continue_.emplace(http::status::continue_, version_);
      stream_.expires_after(seconds(srv_.opts.writetimeout));
      return http::async_write(stream_, *continue_,
                               [self = shared_from_this()](beast::error_code e, std::size_t) {
                                 if (e) return self->end();
                                 self->readbody();
                               });
    }
    readbody();
  }

  void readbody() {
    stream_.expires_after(seconds(srv_.opts.bodytimeout));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec == http::error::body_limit)
                         return self->refuse(413,
                                             "the request body is larger than the limit of 1 MiB");
                       if (ec == beast::error::timeout || ec == net::error::eof ||
                           ec == http::error::end_of_stream || ec == http::error::partial_message ||
                           ec == net::error::operation_aborted ||
                           ec == net::error::connection_reset)
                         return self->end();
                       if (ec) return self->refuse(400, "the request body could not be read");
                       self->dispatch();
                     });
  }

  // The request line's method and decoded path, for the log and the routes.
  void takerequestline() {
    busy_ = true;
    timed_ = true;
    start_ = steady::now();
    auto& req = parser_->get();
    method_ = sv(req.method_string());
    version_ = req.version();
    target_ = sv(req.target());
    // The absolute form (as sent to a proxy, and which a server must take
    // too) names the host in the target itself: what follows the authority
    // is the target, and the authority is checked in place of Host.
    authority_.reset();
    if (target_.empty() || target_.front() != '/') {
      const std::size_t scheme = target_.find("://");
      if (scheme != std::string::npos && scheme > 0 &&
          target_.find_first_of("/?#") == scheme + 1) {
        const std::size_t rest = target_.find_first_of("/?", scheme + 3);
        scheme_ = lower(target_.substr(0, scheme));
        authority_ =
            target_.substr(scheme + 3, rest == std::string::npos ? rest : rest - scheme - 3);
        target_ = rest == std::string::npos ? "/" : target_.substr(rest);
        if (target_.front() == '?') target_.insert(0, "/");
      }
    }
    path_ = decode(std::string_view(target_).substr(0, target_.find('?')), false);
  }

  bool servedhost(const std::string& value) {
    std::string host = lower(trim(value));
    std::string port;
    if (!host.empty() && host.front() == '[') {
      const std::size_t close = host.find(']');
      if (close == std::string::npos) return false;
      if (close + 1 < host.size()) {
        if (host[close + 1] != ':') return false;
        port = host.substr(close + 2);
      }
      host = host.substr(1, close - 1);
    } else if (const std::size_t colon = host.find(':'); colon != std::string::npos) {
      port = host.substr(colon + 1);
      host.erase(colon);
    }
    if (!port.empty() && port != std::to_string(srv_.port())) return false;
    // A Host without a port names port 80; the served address or name
    // without it is taken as meant, since a name of another site with this
    // port left out gains nothing.
    if (host == local_) return true;
    for (const std::string& name : srv_.hostnames)
      if (host == name) return true;
    return false;
  }

  void dispatch() {
    rq_->body = std::move(parser_->get().body());
    auto guard = net::make_work_guard(srv_.ioc);
    (quick_ ? srv_.quick : srv_.workers).submit([self = shared_from_this(), rq = rq_, h = std::move(handler_),
                 guard = std::move(guard)]() mutable {
      auto r = std::make_shared<response>();
      try {
        h(*rq, *r);
      } catch (const std::bad_alloc&) {
        *r = response();
        r->error(503, "out of memory answering the request");
      } catch (const std::exception& e) {
        *r = response();
        r->error(500, std::string("internal error: ") + e.what());
      } catch (...) {
        *r = response();
        r->error(500, "internal error");
      }
      rq.reset();
      connection* c = self.get();
      net::post(c->stream_.get_executor(),
                [self = std::move(self), r = std::move(r)]() { self->answer(*r); });
    });
    handler_ = nullptr;
  }

  // An error answered before the request was read in full: the connection
  // ends after it.
  // With `close` false the connection goes on when nothing of the request
  // is left unread.
  void refuse(int status, const std::string& message, bool close = true) {
    response r;
    r.error(status, message);
    r.close = close;
    answer(r);
  }

  void release() {
    if (charged_ > 0) srv_.held -= charged_;
    charged_ = 0;
  }

  void answer(const response& given) {
    rq_.reset();
    // The request's body is gone; a large answer is held until written.
    release();
    response busy;
    const response* chosen = &given;
    if (given.body.size() > server::impl::SMALL) {
      if (srv_.take(given.body.size(), true)) {
        charged_ = given.body.size();
      } else {
        busy.error(503, "the server is sending too many large answers at once; try again shortly");
        busy.close = true;
        chosen = &busy;
      }
    }
    const response& r = *chosen;
    const bool unread = !parser_ || !parser_->is_done();
    bool close = r.close || unread || srv_.ending || srv_.refusing() ||
                 ++answered_ >= srv_.opts.keepalivemax || !parser_->keep_alive();
    res_.emplace();
    res_->version(version_ >= 11 ? 11 : 10);
    res_->result(static_cast<unsigned>(r.status));
    res_->set(http::field::content_type, r.contenttype);
    res_->set("X-Content-Type-Options", "nosniff");
    bool cachecontrol = false;
    for (const auto& [name, value] : r.headers) {
      if (lower(name) == "cache-control") cachecontrol = true;
      res_->insert(name, value);
    }
    if (!cachecontrol) res_->set(http::field::cache_control, "no-store");
    if (lower(r.contenttype).rfind("text/html", 0) == 0)
      res_->set("Content-Security-Policy", CSP);
    res_->keep_alive(!close);
    res_->body() = r.body;
    res_->prepare_payload();
    if (method_ == "HEAD") res_->body().clear();
    status_ = r.status;
    closeafter_ = close;
    lingerafter_ = unread || r.close;
    stream_.expires_after(seconds(srv_.opts.writetimeout));
    http::async_write(stream_, *res_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        self->written(ec);
                      });
  }

  void written(beast::error_code ec) {
    logline();
    res_.reset();
    release();
    if (ec) return end();
    if (!closeafter_) return waitrequest();
    busy_ = false;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // What the client still sends (the rest of a body refused before it
    // was read) is read and dropped until it closes its side, or sends
    // nothing for a moment, or for 2 s at most, so that the client reads
    // the answer instead of a reset.
    lingeruntil_ = steady::now() + (lingerafter_ ? std::chrono::seconds(2) : std::chrono::seconds(1));
    drained_ = 0;
    linger();
  }

  void linger() {
    const auto left = lingeruntil_ - steady::now();
    const steady::duration gap = std::chrono::milliseconds(lingerafter_ ? 300 : 100);
    if (left <= steady::duration::zero()) return end();
    stream_.expires_after(std::min(left, gap));
    stream_.async_read_some(net::buffer(drain_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > (64u << 20) || self->srv_.ending)
                                return self->end();
                              self->linger();
                            });
  }

  void logline() {
    std::string elapsed = "-";
    if (timed_) {
      const double ms = std::chrono::duration<double, std::milli>(steady::now() - start_).count();
      char text[32];
      std::snprintf(text, sizeof text, "%.3fms", ms);
      elapsed = text;
    }
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    srv_.log(std::string(when) + " " + printable(method_) + " " + printable(path_) + " " +
             std::to_string(status_) + " " + elapsed + "\n");
  }

  server::impl& srv_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string client_;
  std::string local_;
  std::list<connection*>::iterator self_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::empty_body>> continue_;
  std::optional<http::response<http::string_body>> res_;
  std::shared_ptr<request> rq_;
  handler handler_;
  bool quick_ = false;
  std::string method_ = "-";
  std::string path_ = "-";
  std::string target_;                    // the path and query as sent (origin form)
  std::optional<std::string> authority_;  // the host of a target in absolute form
  std::string scheme_;                    // and its scheme
  unsigned version_ = 11;
  int answered_ = 0;
  int status_ = 0;
  bool busy_ = false;
  bool timed_ = false;
  bool closeafter_ = false;
  bool lingerafter_ = false;
  steady::time_point start_;
  std::size_t drained_ = 0;
  std::size_t charged_ = 0;  // bytes this connection holds of server::impl::held
  steady::time_point lingeruntil_;
  std::array<char, 8192> drain_;
};

namespace {

std::string addresstext(net::ip::address a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

}  // namespace

void server::impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ending || !acceptor.is_open()) return;
    if (ec) {
      // Out of file descriptors or memory: try again shortly, without
      // spinning.
      retry.expires_after(std::chrono::milliseconds(50));
      retry.async_wait([this](beast::error_code e) {
        if (!e && !ending) accept();
      });
      return;
    }
    beast::error_code e1, e2;
    const auto peer = socket.remote_endpoint(e1);
    const auto local = socket.local_endpoint(e2);
    if (!e1 && !e2) {
      const std::string client = addresstext(peer.address());
      bool admitted = false;
      std::list<connection*>::iterator slot;
      {
        std::lock_guard<std::mutex> hold(connmutex);
        int& mine = perclient[client];
        if (static_cast<int>(open.size()) < opts.maxconnections && mine < opts.maxperclient) {
          ++mine;
          open.push_back(nullptr);
          slot = std::prev(open.end());
          admitted = true;
        } else if (mine == 0) {
          perclient.erase(client);
        }
      }
      if (admitted) {
        try {
          socket.set_option(tcp::no_delay(true), e1);
          auto c = std::make_shared<connection>(*this, std::move(socket), client,
                                                addresstext(local.address()));
          *slot = c.get();
          c->registered(slot);
          c->start();
        } catch (const std::bad_alloc&) {
          std::lock_guard<std::mutex> hold(connmutex);
          open.erase(slot);
          if (--perclient[client] <= 0) perclient.erase(client);
        }
      }
    }
    beast::error_code ignored;
    if (socket.is_open()) socket.close(ignored);  // refused: over a limit
    accept();
  });
}

void server::impl::endall() {
  ending = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  retry.cancel();
  std::vector<connection*> now;
  {
    std::lock_guard<std::mutex> hold(connmutex);
    now.assign(open.begin(), open.end());
  }
  for (connection* c : now)
    if (c) c->end();
  work.reset();
}

server::server(state& st, options opts, std::ostream& log)
    : st_(st), opts_(std::move(opts)), log_(log) {
  impl_ = std::make_unique<impl>(*this);
  routes();
}

server::~server() {
  stop();
  impl_->stopthreads();
}

void server::route(const std::string& method, const std::string& pattern, handler h, bool quick) {
  std::unique_lock<std::shared_mutex> hold(impl_->routemutex);
  impl_->routes.push_back(routeentry{method, std::regex(pattern), std::move(h), quick});
}

std::size_t server::droppedlines() const { return impl_->dropped; }

bool server::bind() {
  auto cannot = [&](const std::string& why) {
    log_ << "veltran serve: cannot listen on " << opts_.host << " port " << opts_.port;
    if (!why.empty()) log_ << ": " << why;
    log_ << "\n";
    log_.flush();
    return false;
  };
  beast::error_code ec;
  tcp::endpoint where;
  net::ip::address address = net::ip::make_address(opts_.host, ec);
  if (!ec) {
    where = tcp::endpoint(address, static_cast<unsigned short>(opts_.port));
  } else {
    tcp::resolver resolver(impl_->ioc);
    auto found = resolver.resolve(opts_.host, std::to_string(opts_.port), ec);
    if (ec || found.empty()) return cannot(ec ? ec.message() : "no such address");
    where = found.begin()->endpoint();
  }
  tcp::acceptor& a = impl_->acceptor;
  a.open(where.protocol(), ec);
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(where, ec);
  if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    a.close(ignored);
    return cannot(ec.message());
  }
  port_ = a.local_endpoint().port();
  impl_->hostnames = {"localhost", lower(opts_.host)};

  // Each connection takes a file descriptor: as many as the system lets.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(opts_.maxconnections) + 64 > files.rlim_cur)
    opts_.maxconnections = std::max<int>(16, static_cast<int>(files.rlim_cur) - 64);

  // Every thread and every consultation state is made now, so that a
  // limit on memory shows before the server says it listens.
  const int threads =
      opts_.threads > 0
          ? opts_.threads
          : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 4u, 64u));
  try {
    impl_->logger = std::thread([this] { impl_->write_(); });
    impl_->workers.start(threads);
    impl_->quick.start(1);
    std::vector<std::unique_ptr<engine::querystate>> made;
    for (int i = 0; i < threads; ++i) made.push_back(std::make_unique<engine::querystate>(st_.kb));
    for (auto& qs : made) givebackstate(std::move(qs));
  } catch (const std::exception& e) {
    impl_->stopthreads();
    beast::error_code ignored;
    a.close(ignored);
    port_ = -1;
    log_ << "veltran serve: cannot start " << threads << " threads: "
         << (dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what())
         << " (fewer --threads need less memory)\n";
    log_.flush();
    return false;
  }
  return true;
}

bool server::run() {
  if (impl_->endasked) {
    impl_->drainlog();
    return true;
  }
  impl_->accept();
  for (;;) {
    try {
      impl_->ioc.run();
      break;
    } catch (const std::bad_alloc&) {
      // A connection that could not get memory is dropped; the others
      // are served on.
    }
  }
  impl_->drainlog();
  if (const std::size_t lost = impl_->dropped; lost > 0) {
    log_ << "veltran serve: " << lost << " access log line" << (lost == 1 ? "" : "s")
         << " could not be written\n";
    log_.flush();
    log_.clear();
  }
  return true;
}

void server::refuse() { stopping_ = true; }

void server::stop() {
  stopping_ = true;
  if (impl_->endasked.exchange(true)) return;
  net::post(impl_->ioc, [this] { impl_->endall(); });
}

}  // namespace veltran::serving
