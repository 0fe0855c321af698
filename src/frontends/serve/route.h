// What a handler of the HTTP service sees and gives: a request read in
// full, and the answer to write. Neither depends on the HTTP library, so a
// handler is plain code over the knowledge base.
//
// A handler is added with server::route(METHOD, PATTERN, HANDLER), before
// or while the server runs; PATTERN is a regular expression (ECMAScript)
// that must match the whole decoded path, and its groups are the request's
// `matches`. A route for GET also answers HEAD. Handlers run on the
// server's worker threads, several at once: what they share they lock. A
// route added as quick (server::route's last argument) runs on a thread of
// its own kept for handlers that only read something small.
//
// The server adds to every answer `X-Content-Type-Options: nosniff`,
// `Cache-Control: no-store` (unless the handler set a Cache-Control of its
// own) and, for text/html, a Content-Security-Policy that allows only the
// server's own scripts, styles and images. Before a handler is called the
// server has checked the Host (421), the method (405, with Allow), for a
// POST the Content-Type application/json (415) and a length (411), the
// size of the body (413) and the header (431).
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace veltran::serving {

struct request {
  std::string method;  // "GET", "HEAD", "POST", ...
  std::string path;    // percent-decoded, without the query
  std::string target;  // as sent: path and query
  // The query's NAME=VALUE pairs in order, both decoded ('+' is a blank).
  std::vector<std::pair<std::string, std::string>> query;
  // The header lines in order; names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string client;                // the client's address, "127.0.0.1" or "::1"
  std::vector<std::string> matches;  // the pattern's groups

  // The value of the first query pair named `name`, or `otherwise`.
  std::string param(const std::string& name, const std::string& otherwise = "") const;
  bool hasparam(const std::string& name) const;
  // The value of the header named `name` (any case), or "".
  std::string header(const std::string& name) const;
};

struct response {
  int status = 200;
  std::string contenttype = "application/json";
  std::string body;
  // Header lines beyond Content-Type and those the server adds.
  std::vector<std::pair<std::string, std::string>> headers;
  bool close = false;  // end the connection after this answer

  // `value` as the body: one line of JSON ending in a line end; bytes of a
  // text that are not UTF-8 are replaced.
  void json(int code, const nlohmann::ordered_json& value);
  // {"error": MESSAGE}.
  void error(int code, const std::string& message);
  // A static asset, such as a page built into the program.
  void asset(const std::string& type, std::string content) {
    status = 200;
    contenttype = type;
    body = std::move(content);
  }
};

using handler = std::function<void(const request&, response&)>;

}  // namespace veltran::serving
