// The HTTP service in-process: every endpoint and every error status,
// against a server on a free port of 127.0.0.1.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "frontends/frontend.h"
#include "serve_support.h"

namespace veltran {
namespace {

using testing::rawexchange;
using testing::served;

// Drives the HTTP service over real loopback connections and checks status codes, headers and body
// text. Each test builds its own `served`, which loads a temporary case file, binds a free port
// and runs the server on a second thread, while clients from s.client() talk to it from the test's
// thread. Many expected bodies are whole strings, so a change in key order, number format or the
// final line feed shows up here. For /retrieve the expected body comes from retrieveline, which
// runs the command's own code on the same file. The log tests call finish() before they read
// s.log, because the server thread may write to it until then.
TEST(ServeRead, HealthCountsTheStoredCases) {
  served s;
  auto res = s.client().Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(res->body, "{\"status\":\"ok\",\"cases\":2}\n");
}

// Only kind states a weight in the case file, so the 1.0 of the other fields is the default. The
// symbols array is present for every field but filled only for the enumeration.
TEST(ServeRead, DefinitionGivesFieldsIndexAbstractionsAndRanges) {
  served s;
  auto res = s.client().Get("/definition");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body,
            "{\"fields\":["
            "{\"name\":\"kind\",\"type\":\"enumeration\",\"weight\":2.0,"
            "\"symbols\":[\"alpha\",\"beta\",\"gamma\"]},"
            "{\"name\":\"size\",\"type\":\"number\",\"weight\":1.0,\"symbols\":[]},"
            "{\"name\":\"owner\",\"type\":\"string\",\"weight\":1.0,\"symbols\":[]},"
            "{\"name\":\"parts\",\"type\":\"list\",\"weight\":1.0,\"symbols\":[]}],"
            "\"index\":[\"kind\"],"
            "\"abstractions\":{\"greek\":[\"alpha\",\"beta\"]},"
            "\"ranges\":{\"size\":[0.0,10.0]}}\n");
}

TEST(ServeRead, StoredCaseAsValuesAndAsThePrinterWritesIt) {
  served s;
  auto c = s.client();
  auto res = c.Get("/cases/c1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Numbers as the shortest decimal of the float; a nested list as a nested
  // array; the text from "case instance" to "end;" with list expansion off.
  EXPECT_EQ(res->body,
            "{\"name\":\"c1\",\"problem\":{\"kind\":\"alpha\",\"size\":1.5,\"owner\":\"Ann\","
            "\"parts\":[\"nut\",[\"bolt\",2.0],\"spare part\"]},"
            "\"solution\":{\"advice\":\"rest\",\"cost\":0.1},"
            "\"text\":\"case instance c1 is\\n\\n\\tkind = alpha;\\n\\tsize = 1.50000;\\n"
            "\\towner = 'Ann';\\n\\tparts = [ nut [ bolt 2.00000 ] 'spare part' ];\\n\\n"
            "solution is\\n\\n\\tadvice = 'rest';\\n\\tcost = 0.10000;\\n\\nend;\\n\"}\n");

  // The error body repeats the name taken from the path.
  res = c.Get("/cases/nosuch");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "{\"error\":\"no case named nosuch\"}\n");
}

// The body `veltran retrieve` writes for the query on the same file.
std::string retrieveline(const std::string& file, const std::string& query) {
  // The query goes in as a single input line to a fresh state, so nothing carries over from the
  // server or from an earlier query. Only the output stream is returned; text on err is dropped.
  std::istringstream in(query + "\n");
  std::ostringstream out, err;
  state st(in, out, err);
  frontends::retrieve(st, {file});
  return out.str();
}

TEST(ServeRetrieve, AnswersByteForByteAsRetrieveDoes) {
  served s;
  auto c = s.client();
  const std::vector<std::string> queries = {
      R"({"id": 7, "problem": {"kind": "alpha", "size": 2, "owner": "Ann", "parts": ["nut"]}})",
      R"({"problem": {"size": 3}, "constraints": {"kind": "greek"}, "top": 1, "adapt": false})",
  };
  // The second query has no kind in its problem. Its constraint on kind, the indexed field, is
  // what lets it pass where a query on size alone is refused, as the next test shows.
  for (const std::string& q : queries) {
    auto res = c.Post("/retrieve", q, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << q;
    EXPECT_EQ(res->body, retrieveline(s.file.path.string(), q)) << q;
  }
}

TEST(ServeRetrieve, RefusedQueriesAndUnreadableBodiesAre400) {
  served s;
  auto c = s.client();
  const std::vector<std::string> queries = {
      R"({"id": "x", "problem": {"colour": "red"}})",  // unknown field
      R"({"problem": {"kind": "delta"}})",             // not a symbol of the field
      R"({"problem": {"size": "big"}})",               // wrong type
      R"({"problem": {"size": 1}})",                   // no index constraint
  };
  for (const std::string& q : queries) {
    auto res = c.Post("/retrieve", q, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << q;
    // Comparing with retrieveline alone would also hold if both sides accepted the query, so the
    // check for an error key below pins down the refusal.
    EXPECT_EQ(res->body, retrieveline(s.file.path.string(), q)) << q;
    EXPECT_NE(res->body.find("\"error\":"), std::string::npos) << q;
  }
  // These bodies fail in the JSON parser. Only the start of the message is compared, since the
  // rest is the parser's detail; rfind with position 0 tries index 0 alone and so means "starts
  // with".
  for (const std::string body : {"{\"problem\": ", "not json", ""}) {
    auto res = c.Post("/retrieve", body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << body;
    EXPECT_EQ(res->body.rfind("{\"error\":\"bad JSON: ", 0), 0u) << res->body;
  }
}

TEST(ServeStatus, UnknownPathsAre404AndOtherMethods405) {
  served s;
  auto c = s.client();
  for (const char* path : {"/", "/nothing", "/cases", "/cases/c1/more", "/health/"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res);
    if (std::string(path) == "/cases") continue;  // a known path: 405, below
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->body.rfind("{\"error\":", 0), 0u) << path;
  }
  struct known {
    const char* method;
    const char* path;
    const char* allowed;
  };
  const known table[] = {
      {"POST", "/health", "GET, HEAD"},
      {"PUT", "/definition", "GET, HEAD"},
      {"DELETE", "/cases/c1", "GET, HEAD"},
      {"PATCH", "/cases/c1", "GET, HEAD"},
      {"GET", "/retrieve", "POST"},
      {"PUT", "/retrieve", "POST"},
      {"GET", "/cases", "POST"},
      {"DELETE", "/cases", "POST"},
      {"OPTIONS", "/health", "GET, HEAD"},
  };
  for (const known& k : table) {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    if (std::string(k.method) != "GET" && std::string(k.method) != "OPTIONS")
      body = "{}", headers.emplace_back("Content-Type", "application/json");
    auto res = c.send(k.method, k.path, body, headers);
    ASSERT_TRUE(res) << k.method << " " << k.path;
    EXPECT_EQ(res->status, 405) << k.method << " " << k.path;
    EXPECT_EQ(res->get_header_value("Allow"), k.allowed) << k.method << " " << k.path;
    EXPECT_EQ(res->body.rfind("{\"error\":", 0), 0u);
  }
  // Nothing of this changed the casebase.
  EXPECT_EQ(c.Get("/health")->body, "{\"status\":\"ok\",\"cases\":2}\n");
}

TEST(ServeStatus, BodyOverOneMebibyteIs413AndTheConnectionIsClosed) {
  served s;
  // One byte over the limit: 1,048,577 spaces.
  const std::string big(1024 * 1024 + 1, ' ');
  // Announced too large, and sent in full; then a body of exactly the limit
  // is still read (and refused as JSON, not for its size).
  for (bool sendbody : {false, true}) {
    bool closed = false;
    std::string request = "POST /retrieve HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                          std::to_string(big.size()) + "\r\n\r\n";
    // On the first pass only the headers go out. A server that waited for the announced body would
    // let rawexchange run into its timeout, leaving `answer` without a 413 and `closed` false.
    if (sendbody) request += big;
    std::string answer = rawexchange(s.http->port(), request, closed);
    EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_NE(answer.find("{\"error\":"), std::string::npos);
    // rawexchange also counts a connection reset as closed, which can happen when a server closes
    // with bytes of the request still unread.
    EXPECT_TRUE(closed) << "the server kept the connection open";
  }
  // 1,048,576 spaces are just within the limit, so the body reaches the JSON parser and fails
  // there with 400 instead of 413.
  auto res = s.client().Post("/retrieve", std::string(1024 * 1024, ' '), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
}

TEST(ServeStatus, RequestsWhileShuttingDownAre503) {
  served s;
  auto c = s.client();
  ASSERT_EQ(c.Get("/health")->status, 200);
  // After refuse() the server still accepts connections and answers them, but with 503.
  s.http->refuse();
  // /nothing gets 503 as well, not 404, so the shutdown answer takes precedence over the path
  // lookup.
  for (const char* path : {"/health", "/cases/c1", "/nothing"}) {
    auto res = s.client().Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503) << path;
    EXPECT_EQ(res->body, "{\"error\":\"the server is shutting down\"}\n");
  }
  auto res = s.client().Post(
      "/cases",
      R"({"name": "c9", "text": "case instance c9 is kind = alpha; solution is a = b; end;"})",
      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  // The refused addition must leave the case file the same byte for byte.
  EXPECT_EQ(s.file.read(), testing::servedkb);
}

TEST(ServeLog, OneLinePerRequestWithMethodPathStatusAndTime) {
  // The second argument turns quiet off; `served` is quiet by default.
  served s(testing::servedkb, false);
  auto c = s.client();
  c.Get("/health");
  c.Get("/cases/nosuch");
  c.Post("/retrieve", "{", "application/json");
  c.Get("/cases/a%0Ab");  // a line end in the path cannot start a line of its own
  // The path group takes no white space, so a raw line end or blank in a logged path would break
  // the match.
  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (GET|POST) (\S+) (\d{3}) \d+\.\d{3}ms)");
  // An access line is written after its answer has gone out, so the log is complete only once the
  // server thread has been joined.
  s.finish();
  std::istringstream log(s.log.str());
  std::vector<std::string> seen;
  for (std::string l; std::getline(log, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    seen.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
  }
  // %0A is decoded to a line feed and logged as the four characters \x0a, followed by the b of the
  // path.
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /health 200", "GET /cases/nosuch 404",
                                            "POST /retrieve 400", "GET /cases/a\\x0ab 404"}));
}

TEST(ServeLog, QuietWritesNoAccessLog) {
  served s;
  s.client().Get("/health");
  // Without this wait, a line written late could be missed and the test would pass wrongly.
  s.finish();
  EXPECT_EQ(s.log.str(), "");
}

}  // namespace
}  // namespace veltran
