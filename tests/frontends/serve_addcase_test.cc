// Adding cases through the HTTP service: both body forms, every refusal,
// the added case among the candidates, and many clients at once.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "retain/permissions.h"
#include "serve_support.h"

namespace veltran {
namespace {

using json = nlohmann::ordered_json;
using testing::loadedfile;
using testing::served;

// Each addition is checked in three places: the answer to the POST, a GET of the same case, and
// the case file on disk. At the end the file is loaded afresh.
TEST(ServeAdd, BothFormsAppendTheCaseAndAnswerAsGetDoes) {
  // body is the request in one of its two forms, a JSON case or the text of a case. Both are
  // written to the file in the same layout, whatever the layout of the request.
  struct addition {
    const char* name;
    std::string body;
    std::string appended;  // what the case file gains
  };
  // The type of the field decides how a value is written: gamma is a symbol and stands bare, while
  // Bo gets quotes, although it could be a name too. List items are bare when they are names, so
  // nut stays as it is and 'two words' is quoted. Numbers get five decimals, so 4 becomes 4.00000.
  const addition table[] = {
      {"c3",
       R"({"name": "c3", "case": {"problem": {"kind": "gamma", "size": 4, "owner": "Bo",
            "parts": ["nut", "two words", [1]]},
          "solution": {"advice": "oil it", "cost": 2.5, "code": "x1"}}})",
       // A solution string that is a name of the language is a symbol.
       "\n\ncase instance c3 is\n\n\tkind = gamma;\n\tsize = 4.00000;\n\towner = 'Bo';\n"
       "\tparts = [ nut 'two words' [ 1.00000 ] ];\n\nsolution is\n\n\tadvice = 'oil it';\n"
       "\tcost = 2.50000;\n\tcode = x1;\n\nend;\n"},
      // The text's own name gives way to the name asked for.
      {"c4",
       R"({"name": "c4", "text": "case instance whatever is\n  kind = beta;\n  parts = [];\nsolution is\n  advice = 'ok';\nend;"})",
       "\n\ncase instance c4 is\n\n\tkind = beta;\n\tparts = [  ];\n\nsolution is\n\n"
       "\tadvice = 'ok';\n\nend;\n"},
  };
  served s;
  auto c = s.client();
  // The expected text starts as the file stands and grows with each addition. Comparing the whole
  // file shows that the older cases are untouched and that new ones go to the end.
  std::string expected = s.file.read();
  for (const addition& a : table) {
    auto res = c.Post("/cases", a.body, "application/json");
    // A result is empty when the request itself failed, so this must be fatal before the status is
    // read.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201) << res->body;
    auto got = c.Get(std::string("/cases/") + a.name);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(res->body, got->body);
    expected += a.appended;
    EXPECT_EQ(s.file.read(), expected);
  }
  // The service starts with two cases, and the table adds two.
  EXPECT_EQ(c.Get("/health")->body, "{\"status\":\"ok\",\"cases\":4}\n");
  // A new start on the file must find the same four cases, so what was added outlives the service;
  // code -1 means that loading did not end the program.
  loadedfile next(s.file.path);
  EXPECT_EQ(next.code, -1) << next.err.str();
  EXPECT_EQ(next.st.kb.casebase.size(), 4u);
}

TEST(ServeAdd, AnAddedCaseStandsFirstAndTheNextRetrievalFindsIt) {
  served s;
  auto c = s.client();
  // Used for the new case and again for the query, so that c0 matches the query in full, just as
  // c1 does.
  const std::string problem =
      R"({"kind": "alpha", "size": 1.5, "owner": "Ann", "parts": ["nut", ["bolt", 2], "spare part"]})";
  auto res = c.Post(
      "/cases",
      R"({"name": "c0", "case": {"problem": )" + problem + R"(, "solution": {"advice": "newer"}}})",
      "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 201) << res->body;
  // c0 and c1 score alike; the case added last stands first.
  res =
      c.Post("/retrieve", R"({"problem": )" + problem + R"(, "adapt": false})", "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  json answer = json::parse(res->body);
  // Only two of the three cases are candidates, c0 and c1.
  EXPECT_EQ(answer["candidates"], 2);
  EXPECT_EQ(answer["retrieved"], "c0");
  EXPECT_EQ(answer["ranking"][0]["case"], "c0");
  EXPECT_EQ(answer["ranking"][1]["case"], "c1");
  // Equal scores show that c0 leads by the order of adding and not by a better match.
  EXPECT_EQ(answer["ranking"][0]["score"], answer["ranking"][1]["score"]);
  // The advice tells the two apart: "newer" was given to c0 alone.
  EXPECT_EQ(answer["case"]["solution"]["advice"], "newer");
}

// All refusals go to one service, and most use the name n1. A case let in by mistake would show in
// the file, in the count and in the GET of n1 at the end.
TEST(ServeAdd, RefusalsLeaveTheCasebaseAndTheFileAsTheyWere) {
  struct refusal {
    std::string body;
    int status;
    std::string says;  // a part of the error message
  };
  // A valid solution shared by most entries, so that the problem or the name is the only thing
  // left to refuse.
  const std::string ok = R"("solution": {"advice": "x"})";
  const refusal table[] = {
      {R"({"name": "c1", "text": "case instance c1 is kind = alpha; solution is a = b; end;"})",
       409, "Casename c1 already exists"},
      {R"({"name": "end", "case": {"problem": {"kind": "alpha"}, )" + ok + "}}", 400,
       "Casename end is a keyword"},
      {R"({"name": "2x", "case": {"problem": {"kind": "alpha"}, )" + ok + "}}", 400,
       "must be a letter"},
      {R"({"name": 5, "text": "case instance a is kind = alpha; solution is a = b; end;"})", 400,
       "\"name\" must be a string"},
      {R"({"name": "n1"})", 400, "either"},
      {R"({"name": "n1", "text": "x", "case": {}})", 400, "either"},
      {R"({"name": "n1", "text": "x", "extra": 1})", 400, "unknown key extra"},
      {R"([1, 2])", 400, "must be a JSON object"},
      {R"({"name": "n1", "case": {"problem": {"colour": "red"}, )" + ok + "}}", 400,
       "unknown field colour"},
      {R"({"name": "n1", "case": {"problem": {"kind": "alpha", "size": "big"}, )" + ok + "}}", 400,
       "the value of size must be a number"},
      {R"({"name": "n1", "case": {"problem": {"kind": "alpha", "parts": "nut"}, )" + ok + "}}", 400,
       "the value of parts must be a list"},
      {R"({"name": "n1", "case": {"problem": {"kind": "delta"}, )" + ok + "}}", 400, "delta"},
      {R"({"name": "n1", "case": {"problem": {"kind": "alpha", "owner": "O'Neil"}, )" + ok + "}}",
       400, "holds a single quote"},
      {R"({"name": "n1", "case": {"problem": {"kind": "alpha", "size": 1e39}, )" + ok + "}}", 400,
       "single precision"},
      {R"({"name": "n1", "case": {"problem": {"kind": "alpha"}}})", 400, "needs \"solution\""},
      {R"({"name": "n1", "case": {"problem": {"kind": "alpha"}, "solution": {"kind": "beta"}}})",
       400, "belongs in the problem"},
      // A case without a value for the indexed field.
      {R"({"name": "n1", "case": {"problem": {"size": 1}, )" + ok + "}}", 400,
       "Error - indexed field kind value undefined in case n1"},
      {R"({"name": "n1", "text": "case instance x is\n kind = alpha\nsolution is\n a = b;\nend;"})",
       400, "syntax error at line 3 of the case text"},
      {R"({"name": "n1", "text": "case instance x is kind = alpha; solution is a = b; end; case instance y is kind = beta; solution is a = c; end;"})",
       400, "one case"},
      {R"({"name": "n1", "text": "index definition is index on kind; end; case instance x is kind = alpha; solution is a = b; end;"})",
       400, "must begin with case instance"},
      {R"({"name": "n1", "text": "case instance x is kind = alpha; local field definition is field extra type is number; solution is a = b; end;"})",
       400, "no local fields"},
  };
  served s;
  auto c = s.client();
  const std::string before = s.file.read();
  for (const refusal& r : table) {
    auto res = c.Post("/cases", r.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, r.status) << r.body << "\n" << res->body;
    json answer = json::parse(res->body);
    // Fatal, because the next check reads the message as a string and needs the key to be there.
    ASSERT_TRUE(answer.contains("error")) << res->body;
    EXPECT_NE(answer["error"].get<std::string>().find(r.says), std::string::npos) << r.body << "\n"
                                                                                  << res->body;
  }
  // The file must be the same to the byte, so nothing was appended and then taken back in another
  // form.
  EXPECT_EQ(s.file.read(), before);
  EXPECT_EQ(c.Get("/health")->body, "{\"status\":\"ok\",\"cases\":2}\n");
  EXPECT_EQ(c.Get("/cases/n1")->status, 404);
}

TEST(ServeAdd, ConcurrentAdditionsAndRetrievalsLoseNothing) {
  constexpr int ADDERS = 8, EACH = 20, READERS = 8, QUERIES = 40;
  served s;
  std::atomic<int> added{0}, answered{0}, wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < ADDERS; ++t)
    clients.emplace_back([&, t] {
      auto c = s.client();
      for (int i = 0; i < EACH; ++i) {
        const std::string name = "n" + std::to_string(t) + "_" + std::to_string(i);
        const std::string body = R"({"name": ")" + name +
                                 R"(", "case": {"problem": {"kind": "alpha", "size": )" +
                                 std::to_string(i) + R"(}, "solution": {"advice": "x"}}})";
        auto res = c.Post("/cases", body, "application/json");
        if (res && res->status == 201) {
          ++added;
        } else {
          ADD_FAILURE() << name << ": " << (res ? res->body : res.error());
          ++wrong;
        }
      }
    });
  for (int t = 0; t < READERS; ++t)
    clients.emplace_back([&] {
      auto c = s.client();
      int seen = 0;
      for (int i = 0; i < QUERIES; ++i) {
        auto res =
            c.Post("/retrieve", R"({"problem": {"kind": "alpha", "size": 2}, "adapt": false})",
                   "application/json");
        if (!res || res->status != 200) {
          ADD_FAILURE() << (res ? res->body : res.error());
          ++wrong;
          continue;
        }
        // The casebase only grows: a retrieval never sees fewer candidates
        // than one before it.
        const int candidates = json::parse(res->body)["candidates"].get<int>();
        if (candidates < seen || candidates < 1 || candidates > 1 + ADDERS * EACH) ++wrong;
        seen = candidates;
        ++answered;
      }
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(added, ADDERS * EACH);
  EXPECT_EQ(answered, READERS * QUERIES);
  EXPECT_EQ(s.client().Get("/health")->body,
            "{\"status\":\"ok\",\"cases\":" + std::to_string(2 + ADDERS * EACH) + "}\n");

  loadedfile next(s.file.path);
  ASSERT_EQ(next.code, -1) << next.err.str();
  std::map<std::string, int> names;
  for (const auto& c : next.st.kb.casebase) ++names[c->name];
  EXPECT_EQ(names.size(), static_cast<std::size_t>(2 + ADDERS * EACH));
  for (int t = 0; t < ADDERS; ++t)
    for (int i = 0; i < EACH; ++i)
      EXPECT_EQ(names["n" + std::to_string(t) + "_" + std::to_string(i)], 1);
}

// The case file as the server finds it at an addition; undone when released.
using filefault = std::function<std::shared_ptr<void>(const std::filesystem::path&)>;

TEST(ServeAdd, ACaseThatCannotBeStoredIsNotKeptAndTheSameNameSucceedsLater) {
  namespace fs = std::filesystem;
  struct row {
    const char* what;
    filefault make;
    int status;
    std::string says;
  };
  const row table[] = {
      {"file made read-only",
       [](const fs::path& f) {
         fs::permissions(f, fs::perms::owner_read | fs::perms::group_read);
         return std::shared_ptr<void>(nullptr, [f](void*) {
           fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write);
         });
       },
       500, "for appending (Permission denied); the case was not added"},
      {"file moved away",
       [](const fs::path& f) {
         fs::rename(f, f.string() + ".away");
         return std::shared_ptr<void>(nullptr, [f](void*) { fs::rename(f.string() + ".away", f); });
       },
       500, "for appending (No such file or directory); the case was not added"},
      {"file-size limit reached",
       [](const fs::path& f) {
         auto before = std::make_shared<rlimit>();
         ::getrlimit(RLIMIT_FSIZE, before.get());
         const rlimit r{static_cast<rlim_t>(fs::file_size(f)) + 10, before->rlim_max};
         ::setrlimit(RLIMIT_FSIZE, &r);
         return std::shared_ptr<void>(nullptr,
                                      [before](void*) { ::setrlimit(RLIMIT_FSIZE, before.get()); });
       },
       507, "(the file-size limit was reached); the case was not added"},
  };
  const std::string body =
      R"({"name": "c3", "case": {"problem": {"kind": "gamma"}, "solution": {"advice": "x"}}})";
  for (const row& r : table) {
    SCOPED_TRACE(r.what);
    // The server's threads are held to the permission bits, even under root.
    testing::asuser user;
    served s;
    auto c = s.client();
    const std::string before = s.file.read();
    {
      auto undo = r.make(s.file.path);
      for (int attempt = 0; attempt < 2; ++attempt) {
        auto res = c.Post("/cases", body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, r.status) << res->body;
        const std::string error = json::parse(res->body)["error"].get<std::string>();
        EXPECT_NE(error.find(r.says), std::string::npos) << error;
      }
      EXPECT_EQ(c.Get("/cases/c3")->status, 404);
      EXPECT_EQ(c.Get("/health")->body, "{\"status\":\"ok\",\"cases\":2}\n");
      auto res = c.Post("/retrieve", R"({"problem": {"kind": "gamma"}, "adapt": false})",
                        "application/json");
      ASSERT_TRUE(res);
      EXPECT_EQ(json::parse(res->body).value("candidates", 0), 0) << res->body;
    }
    EXPECT_EQ(s.file.read(), before);
    auto res = c.Post("/cases", body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201) << res->body;
    EXPECT_EQ(c.Get("/cases/c3")->status, 200);
    loadedfile next(s.file.path);
    ASSERT_EQ(next.code, -1) << next.err.str();
    EXPECT_EQ(next.st.kb.casebase.size(), 3u);
  }
}

TEST(ServeAdd, ControlCharactersAreRefusedInNamesAndStrings) {
  const std::string solution = R"("solution": {"advice": "x"})";
  const struct {
    std::string body;
    std::string says;  // "" when the case is added
  } table[] = {
      {R"({"name": "a\u001b[2J", "case": {"problem": {"kind": "alpha"}, )" + solution + "}}",
       "\"name\" holds a control character (U+001B)"},
      {R"({"name": "a\u0000", "case": {"problem": {"kind": "alpha"}, )" + solution + "}}",
       "\"name\" holds a control character (U+0000)"},
      {R"({"name": "n1", "case": {"problem": {"kind": "alpha", "owner": "A\u001b]0;x\u0007"}, )" +
           solution + "}}",
       "the string of owner holds a control character (U+001B)"},
      {R"({"name": "n1", "case": {"problem": {"kind": "alpha"}, "solution": {"advice": "a\u0000b"}}})",
       "the string of advice holds a control character (U+0000)"},
      {R"({"name": "n1", "case": {"problem": {"kind": "alpha"}, "solution": {"advice": "a\u007fb"}}})",
       "the string of advice holds a control character (U+007F)"},
      {R"({"name": "n1", "case": {"problem": {"kind": "alpha", "parts": ["nut", "x\u009b1m"]}, )" +
           solution + "}}",
       "a string in the list of parts holds a control character (U+009B)"},
      {R"({"name": "n1", "text": "case instance x is kind = alpha; owner = 'A\u001b[1m'; solution is a = b; end;"})",
       "\"text\" holds a control character (U+001B); it takes tabs and line ends only"},
      {R"({"name": "n1", "text": "case instance x is\r\n\tkind = alpha;\r\nsolution is a = b; end;"})",
       ""},
      {R"({"name": "n2", "case": {"problem": {"kind": "alpha", "owner": "A\tB"}, )" + solution +
           "}}",
       ""},
  };
  served s;
  auto c = s.client();
  std::string expected = s.file.read();
  for (const auto& row : table) {
    auto res = c.Post("/cases", row.body, "application/json");
    ASSERT_TRUE(res);
    if (row.says.empty()) {
      EXPECT_EQ(res->status, 201) << row.body << "\n" << res->body;
      continue;
    }
    EXPECT_EQ(res->status, 400) << row.body << "\n" << res->body;
    EXPECT_EQ(json::parse(res->body)["error"], row.says) << row.body;
  }
  const std::string file = s.file.read();
  EXPECT_EQ(file.find('\x1b'), std::string::npos);
  EXPECT_NE(file.find("owner = 'A\tB';"), std::string::npos);
  EXPECT_EQ(c.Get("/health")->body, "{\"status\":\"ok\",\"cases\":4}\n");
}

}  // namespace
}  // namespace veltran
