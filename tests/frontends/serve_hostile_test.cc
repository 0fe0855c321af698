// The HTTP service against clients that send what they should not: limits
// of the header and the body in every transfer coding, statuses answered
// before a body is read, the browser-facing safety headers and the Host
// check, nesting and keys of JSON bodies, slow and idle connections, the
// connection limit per address, a log that cannot be written, and the
// route interface that the server's own handlers use.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "frontends/serve/workbench.h"
#include "serve_support.h"

namespace veltran {
namespace {

using testing::httpclient;
using testing::rawexchange;
using testing::served;

// A connection from a loopback address of the client's choice.
int connectfrom(int port, const char* from = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &me.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server has closed the connection within `ms` milliseconds
// (what it sent before is dropped).
bool closedwithin(int fd, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
}

std::string statusof(const std::string& answer) {
  return answer.rfind("HTTP/1.", 0) == 0 ? answer.substr(9, 3) : "no answer: " + answer.substr(0, 80);
}

std::string chunked(const std::string& body, std::size_t piece) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); i += piece) {
    const std::string part = body.substr(i, piece);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

const std::string QUERY = R"({"problem": {"kind": "alpha", "size": 2}, "adapt": false})";

TEST(ServeLimits, StatusesAnsweredAtOnceAndTheLimitsOfHeaderAndBody) {
  served s;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.http->port()) + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string big(3 << 20, ' ');
  struct exchange {
    const char* what;
    std::string request;
    std::string status;
    bool closes;  // the server ends the connection after the answer
  };
  std::string manylines, longline = "X-Long: " + std::string(20000, 'x') + "\r\n";
  for (int i = 0; i < 200; ++i) manylines += "X-Line-" + std::to_string(i) + ": a\r\n";
  const exchange table[] = {
      {"a POST without a body or a length", "POST /retrieve HTTP/1.1\r\n" + host + json + "\r\n",
       "411", true},
      {"a POST of an empty body", "POST /retrieve HTTP/1.1\r\n" + host + json +
       "Content-Length: 0\r\nConnection: close\r\n\r\n", "400", true},
      {"a POST to a path that only reads", "POST /health HTTP/1.1\r\n" + host + json +
       "Content-Length: 2\r\nConnection: close\r\n\r\n{}", "405", true},
      {"too many header lines", "GET /health HTTP/1.1\r\n" + host + manylines + "\r\n", "431", true},
      {"a header over the limit", "GET /health HTTP/1.1\r\n" + host + longline + "\r\n", "431", true},
      {"a request line over the limit", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n" +
       host + "\r\n", "414", true},
      {"a chunked body over the limit", "POST /retrieve HTTP/1.1\r\n" + host + json +
       "Transfer-Encoding: chunked\r\n\r\n" + chunked(big, 65536), "413", true},
      {"a chunked body over the limit in one chunk", "POST /cases HTTP/1.1\r\n" + host + json +
       "Transfer-Encoding: chunked\r\n\r\n" + chunked(big, big.size()), "413", true},
      {"a chunked query within the limit", "POST /retrieve HTTP/1.1\r\n" + host + json +
       "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + chunked(QUERY, 7), "200", true},
      {"a length too large for any integer", "POST /retrieve HTTP/1.1\r\n" + host + json +
       "Content-Length: 99999999999999999999999\r\n\r\n", "400", true},
      {"a request that is no HTTP", "HELLO\r\n\r\n", "400", true},
  };
  for (const exchange& e : table) {
    bool closed = false;
    const auto before = std::chrono::steady_clock::now();
    const std::string answer = rawexchange(s.http->port(), e.request, closed, 4);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_EQ(statusof(answer), e.status) << e.what;
    if (e.status[0] == '4') {
      EXPECT_NE(answer.find("{\"error\":"), std::string::npos) << e.what << ": " << answer.substr(0, 300);
    }
    if (e.closes) {
      EXPECT_TRUE(closed) << e.what;
    }
    // Answered as soon as the request is read, not after a time-out.
    EXPECT_LT(took, 3.0) << e.what;
  }
  // The server still answers everyone.
  auto res = s.client().Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// How a request names its target and frames its body, as clients and
// proxies send them: the absolute form is served as its path, with its
// authority checked in place of Host; a second Host or a transfer coding
// the server cannot undo is refused, never guessed at.
TEST(ServeLimits, TargetFormsAndFramingThatCannotBeTrusted) {
  served s;
  const std::string port = std::to_string(s.http->port());
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string end = "Connection: close\r\n\r\n";
  const std::string length = "Content-Length: " + std::to_string(QUERY.size()) + "\r\n";
  // The query after its first 5 bytes as one chunk, without the last chunk.
  const std::string whole = chunked(QUERY.substr(5), QUERY.size());
  const std::string rest = whole.substr(0, whole.size() - 7);
  struct exchange {
    const char* what;
    std::string request;
    std::string status;
  };
  const exchange table[] = {
      {"the absolute form", "GET http://127.0.0.1:" + port + "/health HTTP/1.1\r\n" + host + end, "200"},
      {"the absolute form, any case, with a query",
       "GET HTTP://LOCALHOST:" + port + "/health?x=1 HTTP/1.1\r\n" + host + end, "200"},
      {"the absolute form of a POST", "POST http://127.0.0.1:" + port + "/retrieve HTTP/1.1\r\n" +
       host + json + length + end + QUERY, "200"},
      {"the absolute form names another host", "GET http://evil.example/health HTTP/1.1\r\n" +
       host + end, "421"},
      {"the absolute form names another port", "GET http://127.0.0.1:1/health HTTP/1.1\r\n" +
       host + end, "421"},
      {"the absolute form with user information",
       "GET http://evil.example@127.0.0.1:" + port + "/health HTTP/1.1\r\n" + host + end, "421"},
      {"the absolute form of another scheme",
       "GET ftp://127.0.0.1:" + port + "/health HTTP/1.1\r\n" + host + end, "421"},
      {"the absolute form without a path", "GET http://127.0.0.1:" + port + " HTTP/1.1\r\n" +
       host + end, "404"},
      {"the absolute form, its Host another", "GET http://127.0.0.1:" + port +
       "/health HTTP/1.1\r\nHost: evil.example\r\n" + end, "200"},
      {"the absolute form without Host", "GET http://127.0.0.1:" + port + "/health HTTP/1.1\r\n" +
       end, "400"},
      {"the absolute form without Host in HTTP/1.0", "GET http://127.0.0.1:" + port +
       "/health HTTP/1.0\r\n" + end, "200"},
      {"two Host lines, the served one first", "GET /health HTTP/1.1\r\n" + host +
       "Host: evil.example\r\n" + end, "400"},
      {"two Host lines, the same", "GET /health HTTP/1.1\r\n" + host + host + end, "400"},
      {"a coding before chunked", "POST /retrieve HTTP/1.1\r\n" + host + json +
       "Transfer-Encoding: gzip, chunked\r\n" + end + chunked(QUERY, 5), "400"},
      {"a coding without chunked", "POST /retrieve HTTP/1.1\r\n" + host + json +
       "Transfer-Encoding: gzip\r\n" + end + QUERY, "400"},
      {"chunked named twice", "POST /retrieve HTTP/1.1\r\n" + host + json +
       "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n" + end + chunked(QUERY, 5), "400"},
      {"chunked, in capitals", "POST /retrieve HTTP/1.1\r\n" + host + json +
       "Transfer-Encoding: Chunked\r\n" + end + chunked(QUERY, 5), "200"},
      {"chunk extensions and trailers", "POST /retrieve HTTP/1.1\r\n" + host + json +
       "Transfer-Encoding: chunked\r\n" + end + "5;a=b;c=\"d\"\r\n" + QUERY.substr(0, 5) + "\r\n" +
       rest + "\r\n0\r\nX-Trailer: 1\r\n\r\n", "200"},
      {"a chunk size that is no number", "POST /retrieve HTTP/1.1\r\n" + host + json +
       "Transfer-Encoding: chunked\r\n" + end + "zz\r\n" + QUERY + "\r\n0\r\n\r\n", "400"},
      {"a chunk size beyond 64 bits", "POST /retrieve HTTP/1.1\r\n" + host + json +
       "Transfer-Encoding: chunked\r\n" + end + "1" + std::string(17, '0') + "\r\n" + QUERY, "400"},
      {"a length and chunked", "POST /retrieve HTTP/1.1\r\n" + host + json + length +
       "Transfer-Encoding: chunked\r\n" + end + chunked(QUERY, 5), "400"},
      {"two lengths that differ", "POST /retrieve HTTP/1.1\r\n" + host + json + length +
       "Content-Length: 3\r\n" + end + QUERY, "400"},
  };
  for (const exchange& e : table) {
    bool closed = false;
    const std::string answer = rawexchange(s.http->port(), e.request, closed, 4);
    EXPECT_EQ(statusof(answer), e.status) << e.what << ": " << answer.substr(0, 300);
    EXPECT_TRUE(closed) << e.what;
  }
}

// Requests as a network delivers them: several in one write (with bodies
// of both framings), one byte a write, the sending side shut after the
// last, and a body sent only after `100 Continue`.
TEST(ServeLimits, PipelinedSplitAndHalfClosedRequestsAreAnsweredInOrder) {
  served s;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.http->port()) + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string get = "GET /health HTTP/1.1\r\n" + host + "\r\n";
  const std::string post = "POST /retrieve HTTP/1.1\r\n" + host + json + "Content-Length: " +
                           std::to_string(QUERY.size()) + "\r\n\r\n" + QUERY;
  const std::string chunk = "POST /retrieve HTTP/1.1\r\n" + host + json +
                            "Transfer-Encoding: chunked\r\n\r\n" + chunked(QUERY, 11);
  std::string three;
  for (int i = 0; i < 3; ++i) three += get + post + chunk;
  // The statuses in the order given, and whether each body is the one asked.
  auto answers = [](const std::string& all) {
    std::vector<std::string> out;
    for (std::size_t at = all.find("HTTP/1.1 "); at != std::string::npos;
         at = all.find("HTTP/1.1 ", at + 1)) {
      const std::size_t body = all.find("\r\n\r\n", at);
      const std::string start = body == std::string::npos ? "" : all.substr(body + 4, 12);
      const char* what = start.rfind("{\"status\"", 0) == 0 ? " health"
                         : start.rfind("{\"id\"", 0) == 0     ? " query"
                                                              : " ?";
      out.push_back(all.substr(at + 9, 3) + what);
    }
    return out;
  };
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), {"200 health", "200 query", "200 query"});
  auto exchange = [&](const std::string& request, std::size_t piece, bool shut) {
    const int fd = connectfrom(s.http->port());
    timeval timeout{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    for (std::size_t i = 0; i < request.size(); i += piece)
      ::send(fd, request.data() + i, std::min(piece, request.size() - i), MSG_NOSIGNAL);
    if (shut) ::shutdown(fd, SHUT_WR);
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, n);
    ::close(fd);
    return all;
  };
  const std::string closing = "GET /health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  std::vector<std::string> withclose = expected;
  withclose.push_back("200 health");
  EXPECT_EQ(answers(exchange(three + closing, three.size() + closing.size(), false)), withclose);
  EXPECT_EQ(answers(exchange(three, three.size(), true)), expected);
  EXPECT_EQ(answers(exchange(get + post + chunk + closing, 1, false)),
            std::vector<std::string>(withclose.begin() + 6, withclose.end()));

  // 100 Continue comes before the body is sent, then the answer.
  const int fd = connectfrom(s.http->port());
  timeval timeout{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const std::string head = "POST /retrieve HTTP/1.1\r\n" + host + json + "Expect: 100-continue\r\n" +
                           "Content-Length: " + std::to_string(QUERY.size()) + "\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  char buffer[4096];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "HTTP/1.1 100 Continue\r\n\r\n");
  ::send(fd, QUERY.data(), QUERY.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string rest;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) rest.append(buffer, n);
  ::close(fd);
  EXPECT_EQ(answers(rest), std::vector<std::string>{"200 query"});

  // An HTTP/1.0 client knows no interim answer: it gets only the answer.
  bool closed = false;
  const std::string old = rawexchange(
      s.http->port(), "POST /retrieve HTTP/1.0\r\n" + json + "Expect: 100-continue\r\nContent-Length: " +
                          std::to_string(QUERY.size()) + "\r\n\r\n" + QUERY, closed);
  EXPECT_EQ(old.rfind("HTTP/1.0 200", 0), 0u) << old.substr(0, 80);
  EXPECT_EQ(old.find(" 100 "), std::string::npos) << old.substr(0, 80);
}

TEST(ServeLimits, HeadGivesTheHeaderOfGetWithoutTheBody) {
  served s;
  auto c = s.client();
  auto get = c.Get("/cases/c1");
  auto head = c.send("HEAD", "/cases/c1", "", {});
  ASSERT_TRUE(get);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(get->body.size()));
  // The connection goes on after a HEAD.
  EXPECT_EQ(c.Get("/health")->status, 200);
}

TEST(ServeLimits, AKeptConnectionEndsAfterItsRequestsOrWhenIdle) {
  served s(testing::servedkb, true, [](serving::options& o) {
    o.keepalivemax = 5;
    o.idletimeout = 0.3;
  });
  const int fd = connectfrom(s.http->port());
  ASSERT_GE(fd, 0);
  const std::string ask = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string all;
  for (int i = 0; i < 6; ++i) ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    all.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Five answers, the last one saying that the connection ends; the sixth
  // request is not answered on it.
  std::size_t answers = 0;
  for (std::size_t at = all.find("HTTP/1.1 200"); at != std::string::npos;
       at = all.find("HTTP/1.1 200", at + 1))
    ++answers;
  EXPECT_EQ(answers, 5u) << all;
  EXPECT_NE(all.rfind("Connection: close"), std::string::npos);
  EXPECT_GT(all.rfind("Connection: close"), all.rfind("HTTP/1.1 200"));
  // An idle connection is closed after its time; one in use is not.
  const int idle = connectfrom(s.http->port());
  EXPECT_TRUE(closedwithin(idle, 3000));
  ::close(idle);
}

TEST(ServeSafety, EveryAnswerIsNosniffAndApiAnswersAreNotCached) {
  served s;
  s.http->route("GET", "/page", [](const serving::request&, serving::response& res) {
    res.asset("text/html; charset=utf-8", "<!doctype html><title>t</title>");
  });
  s.http->route("GET", "/cached.css", [](const serving::request&, serving::response& res) {
    res.asset("text/css", "p{}");
    res.headers.emplace_back("Cache-Control", "max-age=60");
  });
  auto c = s.client();
  struct ask {
    std::string method, path, body;
    int status;
  };
  const ask table[] = {
      {"GET", "/health", "", 200},         {"GET", "/cases/nosuch", "", 404},
      {"POST", "/retrieve", QUERY, 200},   {"POST", "/retrieve", "{", 400},
      {"DELETE", "/health", "", 405},      {"GET", "/nothing", "", 404},
      {"GET", "/page", "", 200},           {"HEAD", "/definition", "", 200},
  };
  for (const ask& a : table) {
    auto res = a.method == "POST" ? c.Post(a.path, a.body, "application/json")
                                  : c.send(a.method, a.path, a.body, {});
    ASSERT_TRUE(res) << a.path;
    EXPECT_EQ(res->status, a.status) << a.method << " " << a.path;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << a.path;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << a.path;
    const bool html = a.path == "/page";
    EXPECT_EQ(res->has_header("Content-Security-Policy"), html) << a.path;
  }
  auto page = c.Get("/page");
  const std::string csp = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("style-src 'self'"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << csp;
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // A handler's own Cache-Control is kept.
  auto css = c.Get("/cached.css");
  EXPECT_EQ(css->get_header_value("Cache-Control"), "max-age=60");
  EXPECT_EQ(css->get_header_value("X-Content-Type-Options"), "nosniff");
}

TEST(ServeSafety, PostTakesOnlyJsonBodies) {
  served s;
  auto c = s.client();
  struct kind {
    const char* type;  // nullptr: no Content-Type
    int status;
  };
  const kind table[] = {
      {"application/json", 200},
      {"application/json; charset=utf-8", 200},
      {"Application/JSON;charset=UTF-8", 200},
      {nullptr, 415},
      {"text/plain", 415},
      {"application/x-www-form-urlencoded", 415},
      {"multipart/form-data; boundary=x", 415},
      {"application/json; charset=iso-8859-1", 415},
      {"application/jsonx", 415},
  };
  for (const kind& k : table) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (k.type) headers.emplace_back("Content-Type", k.type);
    auto res = c.send("POST", "/retrieve", QUERY, headers);
    ASSERT_TRUE(res) << (k.type ? k.type : "none");
    EXPECT_EQ(res->status, k.status) << (k.type ? k.type : "none");
    res = c.send("POST", "/cases",
                 R"({"name": "ct", "text": "case instance x is kind = gamma; solution is a = b; end;"})",
                 headers);
    ASSERT_TRUE(res);
    if (k.status == 415) {
      EXPECT_EQ(res->status, 415) << (k.type ? k.type : "none");
    }
  }
  // Nothing refused for its type reached the file.
  EXPECT_EQ(s.file.read().find("case instance ct"), s.file.read().rfind("case instance ct"));
}

TEST(ServeSafety, OnlyTheServedAddressAndLocalhostAreServedAsHost) {
  served s;
  const std::string port = std::to_string(s.http->port());
  struct host {
    std::string value;  // empty: no Host line
    int status;
  };
  const host table[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"LOCALHOST:" + port, 200},
      {"127.0.0.1", 200},
      {"localhost", 200},
      {"evil.example:" + port, 421},
      {"evil.example", 421},
      {"127.0.0.1.evil.example:" + port, 421},
      {"localhost.:" + port, 421},
      {"127.0.0.2:" + port, 421},
      {"127.0.0.1:1" + port, 421},
      {"[::1]:" + port, 421},
  };
  httpclient c("127.0.0.1", s.http->port());
  for (const host& h : table) {
    for (const char* method : {"GET", "POST"}) {
      auto res = std::string(method) == "GET"
                     ? c.send("GET", "/health", "", {{"Host", h.value}})
                     : c.send("POST", "/retrieve", QUERY,
                              {{"Host", h.value}, {"Content-Type", "application/json"}});
      ASSERT_TRUE(res) << h.value;
      EXPECT_EQ(res->status, h.status) << method << " Host: " << h.value;
      if (h.status == 421) {
        EXPECT_NE(res->body.find("\"error\":"), std::string::npos);
      }
    }
  }
  // HTTP/1.1 needs a Host; HTTP/1.0 may leave it out.
  bool closed = false;
  EXPECT_EQ(statusof(rawexchange(s.http->port(), "GET /health HTTP/1.1\r\n\r\n", closed)), "400");
  EXPECT_EQ(rawexchange(s.http->port(), "GET /health HTTP/1.0\r\n\r\n", closed).rfind("HTTP/1.0 200", 0),
            0u);
}

TEST(ServeJson, DeepNestingDuplicateKeysAndHugeNumbersAreRefused) {
  served s;
  auto c = s.client();
  auto nested = [](const char* open, const char* close, int depth, const std::string& inner) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += open;
    out += inner;
    for (int i = 0; i < depth; ++i) out += close;
    return out;
  };
  struct body {
    const char* what;
    std::string path, text, error;  // a part of the error
  };
  const body table[] = {
      {"60,000 arrays in id", "/retrieve",
       R"({"id": )" + nested("[", "]", 60000, "") + R"(, "problem": {"kind": "alpha"}})",
       "nested deeper than 1024 levels"},
      {"170,000 objects", "/retrieve", nested("{\"a\":", "}", 170000, "1"),
       "nested deeper than 1024 levels"},
      {"a deep case", "/cases", R"({"name": "deep", "case": )" + nested("[", "]", 300000, "") + "}",
       "nested deeper than 1024 levels"},
      {"a key twice", "/retrieve", R"({"problem": {"kind": "alpha"}, "problem": {"kind": "beta"}})",
       "the key \\\"problem\\\" appears twice in one object"},
      {"a name twice", "/cases",
       R"({"name": "a", "name": "b", "text": "case instance x is kind = gamma; solution is a = b; end;"})",
       "the key \\\"name\\\" appears twice in one object"},
      {"a field twice", "/retrieve", R"({"problem": {"kind": "alpha", "size": 1, "size": 2}})",
       "the key \\\"size\\\" appears twice in one object"},
      {"a number beyond double", "/retrieve", R"({"problem": {"kind": "alpha", "size": 1e400}})",
       "number overflow"},
      {"a thousand digits", "/retrieve",
       R"({"problem": {"kind": "alpha", "size": )" + std::string(1000, '9') + "}}",
       "number overflow"},
      // A body in another encoding of Unicode is named as such, not as a
      // byte the parser could not read.
      {"UTF-16 with its mark", "/retrieve", std::string("\xff\xfe{\0}\0", 6),
       "bad JSON: the body is in UTF-16, not UTF-8"},
      {"UTF-16 without a mark", "/cases", std::string("{\0\"\0n\0\"\0", 8),
       "bad JSON: the body is in UTF-16, not UTF-8"},
      {"UTF-16, big end first", "/retrieve", std::string("\xfe\xff\0{\0}", 6),
       "bad JSON: the body is in UTF-16, not UTF-8"},
      {"UTF-32", "/retrieve", std::string("\xff\xfe\0\0{\0\0\0}\0\0\0", 12),
       "bad JSON: the body is in UTF-32, not UTF-8"},
      {"UTF-32 without a mark", "/retrieve", std::string("\0\0\0{\0\0\0}", 8),
       "bad JSON: the body is in UTF-32, not UTF-8"},
  };
  for (const body& b : table) {
    auto res = c.Post(b.path, b.text, "application/json");
    ASSERT_TRUE(res) << b.what << ": " << res.error();
    EXPECT_EQ(res->status, 400) << b.what;
    EXPECT_NE(res->body.find(b.error), std::string::npos) << b.what << ": " << res->body;
  }
  // A UTF-8 body may begin with its byte order mark.
  auto marked = c.Post("/retrieve", "\xef\xbb\xbf" + QUERY, "application/json");
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->status, 200) << marked->body;
  // Numbers of 300 digits, and ids that are not too deep, are answered.
  const std::string digits(300, '9');
  for (const std::string& q :
       {R"({"id": )" + digits + R"(, "problem": {"kind": "alpha", "size": )" + digits + "}}",
        R"({"id": )" + nested("[", "]", 1000, "") + R"(, "problem": {"kind": "alpha"}})"}) {
    auto res = c.Post("/retrieve", q, "application/json");
    ASSERT_TRUE(res);
    EXPECT_NE(res->status, 500) << res->body;
    EXPECT_NE(res->body.find("\"id\":"), std::string::npos) << res->body.substr(0, 200);
  }
  EXPECT_EQ(c.Get("/health")->body, "{\"status\":\"ok\",\"cases\":2}\n");
  EXPECT_EQ(s.file.read(), testing::servedkb);
}

TEST(ServeJson, TheWorkbenchsBodiesAreReadAsSafely) {
  served s;
  serving::workbench::addroutes(*s.http);
  auto c = s.client();
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct body {
    std::string text, error;
  };
  const body table[] = {
      {R"({"target": "advice", "target": "cost"})", "the key \\\"target\\\" appears twice"},
      {R"({"target": )" + deep + "}", "nested deeper than 1024 levels"},
  };
  for (const body& b : table) {
    auto res = c.Post("/evaluations", b.text, "application/json");
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->status, 400) << res->body;
    EXPECT_NE(res->body.find(b.error), std::string::npos) << res->body;
  }
}

TEST(ServeConnections, SlowAndIdleClientsDoNotHoldUpTheOthers) {
  // More slow and idle connections than the server has worker threads.
  served s(testing::servedkb, true, [](serving::options& o) {
    o.threads = 4;
    o.headertimeout = 1.5;
    o.idletimeout = 30;
  });
  std::vector<int> idle, slow;
  for (int i = 0; i < 40; ++i) idle.push_back(connectfrom(s.http->port()));
  for (int i = 0; i < 40; ++i) {
    slow.push_back(connectfrom(s.http->port()));
    ::send(slow.back(), "G", 1, MSG_NOSIGNAL);
  }
  for (int fd : idle) ASSERT_GE(fd, 0);
  // While they are open, and one of them goes on sending a byte at a time,
  // /health is answered on new connections and on one kept open.
  httpclient kept("127.0.0.1", s.http->port());
  kept.set_read_timeout(2);
  const char* header = "ET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  for (int round = 0; round < 10; ++round) {
    ::send(slow[0], header + std::min<std::size_t>(round, std::strlen(header) - 1), 1, MSG_NOSIGNAL);
    httpclient fresh("127.0.0.1", s.http->port());
    fresh.set_read_timeout(2);
    auto res = fresh.Get("/health");
    ASSERT_TRUE(res) << "round " << round << ": " << res.error();
    EXPECT_EQ(res->status, 200);
    auto again = kept.Get("/health");
    ASSERT_TRUE(again) << again.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A header still unfinished when its time is up is cut off, though its
  // client sent a byte every 100 ms; the idle ones are still open.
  EXPECT_TRUE(closedwithin(slow[0], 2000));
  EXPECT_TRUE(closedwithin(slow[1], 2000));
  EXPECT_FALSE(closedwithin(idle[0], 10));
  for (int fd : idle) ::close(fd);
  for (int fd : slow) ::close(fd);
}

TEST(ServeConnections, ALimitPerClientAddressLeavesOtherAddressesServed) {
  served s(testing::servedkb, true, [](serving::options& o) { o.maxperclient = 8; });
  std::vector<int> mine;
  for (int i = 0; i < 8; ++i) {
    mine.push_back(connectfrom(s.http->port(), "127.0.0.2"));
    ASSERT_GE(mine.back(), 0);
  }
  // Let the server take them all.
  bool closed = false;
  EXPECT_EQ(statusof(rawexchange(s.http->port(), "GET /health HTTP/1.0\r\n\r\n", closed)), "200");
  const int ninth = connectfrom(s.http->port(), "127.0.0.2");
  ASSERT_GE(ninth, 0);
  EXPECT_TRUE(closedwithin(ninth, 2000)) << "a ninth connection from one address was kept";
  // Other addresses are served meanwhile, 127.0.0.1 through the test's own
  // client and 127.0.0.3 by hand.
  EXPECT_EQ(s.client().Get("/health")->status, 200);
  const int other = connectfrom(s.http->port(), "127.0.0.3");
  const std::string ask = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ::send(other, ask.data(), ask.size(), MSG_NOSIGNAL);
  char buffer[64] = {};
  EXPECT_GT(::recv(other, buffer, sizeof buffer - 1, 0), 0);
  EXPECT_EQ(std::string(buffer).rfind("HTTP/1.1 200", 0), 0u) << buffer;
  ::close(other);
  ::close(ninth);
  // Once one of them goes, the address may connect again.
  ::close(mine.back());
  mine.pop_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int again = connectfrom(s.http->port(), "127.0.0.2");
  ::send(again, ask.data(), ask.size(), MSG_NOSIGNAL);
  char reply[64] = {};
  EXPECT_GT(::recv(again, reply, sizeof reply - 1, 0), 0);
  EXPECT_EQ(std::string(reply).rfind("HTTP/1.1 200", 0), 0u) << reply;
  ::close(again);
  for (int fd : mine) ::close(fd);
}

// Many clients that each send a large body (or ask for a large answer) at
// once would hold the connections' limit times the body limit in memory:
// large bodies and answers are held up to a limit in all, beyond which a
// request is refused at once; small requests are answered all the same.
TEST(ServeConnections, LargeBodiesAreHeldOnlyUpToALimitInAll) {
  served s(testing::servedkb, true, [](serving::options& o) { o.maxheld = 3u << 20; });
  const std::string port = std::to_string(s.http->port());
  auto start = [&](std::size_t length) {
    const int fd = connectfrom(s.http->port());
    const std::string head = "POST /retrieve HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                             "\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(length) + "\r\n\r\n" + std::string(1000, ' ');
    EXPECT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    return fd;
  };
  // Three bodies of 1 MiB on their way fill the limit.
  std::vector<int> senders;
  for (int i = 0; i < 3; ++i) senders.push_back(start(1u << 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  bool closed = false;
  const std::string large = "POST /retrieve HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                            "\r\nContent-Type: application/json\r\nContent-Length: 200000\r\nConnection: close\r\n\r\n" +
                            std::string(200000, ' ');
  EXPECT_EQ(statusof(rawexchange(s.http->port(), large, closed)), "503");
  EXPECT_TRUE(closed);
  // Small requests go on.
  auto c = s.client();
  auto small = c.Post("/retrieve", QUERY, "application/json");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 200);
  EXPECT_EQ(c.Get("/health")->status, 200);
  // Once a sender goes, a large body is read again.
  ::close(senders.back());
  senders.pop_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(statusof(rawexchange(s.http->port(), large, closed)), "400");
  for (int fd : senders) ::close(fd);
}

TEST(ServeConnections, HealthIsAnsweredWhileEveryWorkerIsBusy) {
  served s(testing::servedkb, true, [](serving::options& o) { o.threads = 2; });
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int waiting = 0;
  s.http->route("GET", "/hold", [&](const serving::request&, serving::response& res) {
    std::unique_lock<std::mutex> hold(m);
    ++waiting;
    cv.notify_all();
    cv.wait_for(hold, std::chrono::seconds(20), [&] { return release; });
    res.json(200, nlohmann::ordered_json::object({{"held", true}}));
  });
  std::vector<std::thread> holders;
  for (int i = 0; i < 2; ++i) holders.emplace_back([&] { s.client().Get("/hold"); });
  {
    std::unique_lock<std::mutex> hold(m);
    ASSERT_TRUE(cv.wait_for(hold, std::chrono::seconds(10), [&] { return waiting == 2; }));
  }
  // Both workers wait; /health and /definition are answered all the same.
  auto c = s.client();
  c.set_read_timeout(5);
  for (const char* path : {"/health", "/definition", "/health"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path << ": " << res.error();
    EXPECT_EQ(res->status, 200) << path;
  }
  {
    std::lock_guard<std::mutex> hold(m);
    release = true;
  }
  cv.notify_all();
  for (std::thread& t : holders) t.join();
}

// A log that cannot take a line: every write fails, as at a full disk or a
// file-size limit.
class failingbuffer : public std::streambuf {
 protected:
  int overflow(int) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(ServeLog, ALogThatCannotBeWrittenDropsLinesAndServingGoesOn) {
  failingbuffer broken;
  std::ostream log(&broken);
  served s(testing::servedkb, false, {}, &log);
  auto c = s.client();
  for (int i = 0; i < 50; ++i) {
    auto res = c.Get("/health");
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->status, 200);
  }
  s.finish();
  EXPECT_EQ(s.http->droppedlines(), 50u);
}

TEST(ServeRoutes, AHandlerSeesTheWholeRequestAndGivesItsAnswer) {
  served s;
  serving::request seen;
  s.http->route("POST", "/echo/([a-z]+)/([0-9]+)",
                [&seen](const serving::request& req, serving::response& res) {
                  seen = req;
                  res.status = 202;
                  res.contenttype = "text/plain; charset=utf-8";
                  res.body = "took " + req.body;
                  res.headers.emplace_back("X-Echo", req.param("q"));
                });
  s.http->route("GET", "/echo/.*", [](const serving::request&, serving::response& res) {
    res.json(200, nlohmann::ordered_json::object({{"ok", true}}));
  });
  auto c = s.client();
  auto res = c.send("POST", "/echo/ab%63/42?q=a+b%26c&flag&q=second", "{\"x\":1}",
                    {{"Content-Type", "application/json"}, {"X-Mine", "yes"}});
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 202);
  EXPECT_EQ(res->body, "took {\"x\":1}");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res->get_header_value("X-Echo"), "a b&c");
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/echo/abc/42");
  EXPECT_EQ(seen.target, "/echo/ab%63/42?q=a+b%26c&flag&q=second");
  EXPECT_EQ(seen.matches, (std::vector<std::string>{"abc", "42"}));
  EXPECT_TRUE(seen.hasparam("flag"));
  EXPECT_EQ(seen.param("flag", "none"), "");
  EXPECT_EQ(seen.param("missing", "none"), "none");
  EXPECT_EQ(seen.header("x-mine"), "yes");
  EXPECT_EQ(seen.client, "127.0.0.1");
  // Another method on the same path is 405 with every method allowed.
  res = c.send("DELETE", "/echo/abc/42", "", {});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 405);
  EXPECT_EQ(res->get_header_value("Allow"), "GET, HEAD, POST");
  EXPECT_EQ(c.Get("/echo/x")->body, "{\"ok\":true}\n");
  // A handler that throws is a 500 with the reason, and the server goes on.
  s.http->route("GET", "/throws", [](const serving::request&, serving::response&) {
    throw std::runtime_error("broken handler");
  });
  res = c.Get("/throws");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "{\"error\":\"internal error: broken handler\"}\n");
  EXPECT_EQ(c.Get("/health")->status, 200);
}

}  // namespace
}  // namespace veltran
