// The workbench that `serve` gives: the page built into the program, the
// casebase a page at a time, leave-one-out runs as jobs, the prompts of the
// definition.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "frontends/serve/casejson.h"
#include "frontends/serve/workbench.h"
#include "frontends/serve_support.h"

namespace veltran::testing {
namespace {

using json = nlohmann::ordered_json;
namespace wb = serving::workbench;

// Seven cases over three kinds; greek stands for alpha and beta.
const char* const pagedkb = R"(case definition is
  field kind type is (alpha, beta, gamma) weight is 2
    prompt is ['Which kind,' 'please?'];
  field size type is number;
end;
index definition is
  index on kind;
end;
modification definition is
  abstraction greek is (alpha, beta);
  field size similar range 0 to 10;
end;
case instance Apple is kind = alpha; size = 1; solution is cost = 10; end;
case instance bark is kind = beta; size = 2; solution is cost = 20; end;
case instance cherry is kind = gamma; size = 3; solution is cost = 30; end;
case instance dapple is kind = alpha; size = 4; solution is cost = 40; end;
case instance elm is kind = gamma; size = 5; solution is cost = 50; end;
case instance fig is kind = beta; size = 6; solution is cost = 60; end;
case instance grape is kind = alpha; size = 7; solution is cost = 70; end;
)";

std::vector<std::string> names(const json& page) {
  std::vector<std::string> out;
  for (const auto& c : page["cases"]) out.push_back(c["name"].get<std::string>());
  return out;
}

TEST(WorkbenchCases, PagesFiltersAndRefusals) {
  casefile file(pagedkb);
  loadedfile loaded(file.path);
  ASSERT_EQ(loaded.code, -1) << loaded.err.str();
  struct row {
    std::map<std::string, std::string> params;
    std::size_t total;
    std::vector<std::string> names;
  };
  const std::vector<row> table = {
      {{}, 7, {"Apple", "bark", "cherry", "dapple", "elm", "fig", "grape"}},
      {{{"offset", "2"}, {"limit", "2"}}, 7, {"cherry", "dapple"}},
      {{{"offset", "6"}, {"limit", "5"}}, 7, {"grape"}},
      {{{"offset", "100"}}, 7, {}},
      {{{"name", "APP"}}, 2, {"Apple", "dapple"}},
      {{{"name", "e"}, {"offset", "1"}, {"limit", "2"}}, 5, {"cherry", "dapple"}},
      {{{"index", "kind:alpha"}}, 3, {"Apple", "dapple", "grape"}},
      {{{"index", "kind:alpha"}, {"offset", "1"}, {"limit", "1"}}, 3, {"dapple"}},
      {{{"index", "kind:greek"}}, 5, {"Apple", "bark", "dapple", "fig", "grape"}},
      {{{"index", "kind:greek"}, {"name", "p"}, {"offset", "1"}}, 3, {"dapple", "grape"}},
      {{{"index", "kind:gamma"}, {"name", "zzz"}}, 0, {}},
  };
  for (const row& r : table) {
    const wb::answer a = wb::casespage(loaded.st.kb, r.params);
    SCOPED_TRACE(json(r.params).dump());
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["total"], r.total);
    EXPECT_EQ(names(a.body), r.names);
  }
  // A case as the page lists it: values, no text.
  const json first = wb::casespage(loaded.st.kb, {{"limit", "1"}}).body["cases"][0];
  EXPECT_EQ(first.dump(), R"({"name":"Apple","problem":{"kind":"alpha","size":1.0},"solution":{"cost":10.0}})");

  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> refused = {
      {{{"limit", "0"}}, "limit must be a whole number from 1 to 100"},
      {{{"limit", "101"}}, "limit must be a whole number from 1 to 100"},
      {{{"offset", "-1"}}, "offset must be a whole number of at least 0"},
      {{{"offset", "1e3"}}, "offset must be a whole number of at least 0"},
      {{{"index", "kind"}}, "index must be FIELD:SYMBOL, such as kind:SYMBOL"},
      {{{"index", "size:1"}}, "size is not an index field"},
      {{{"index", "kind:delta"}}, "delta is neither a symbol of kind nor an abstraction"},
      {{{"sort", "name"}}, "unknown parameter sort (known: offset, limit, name, index)"},
  };
  for (const auto& [params, message] : refused) {
    const wb::answer a = wb::casespage(loaded.st.kb, params);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body.dump(), json({{"error", message}}).dump());
  }
}

// A server with the workbench's routes.
struct workbench : served {
  explicit workbench(const std::string& text) : served(text) { wb::addroutes(*http); }
};

json body(const reply& r) { return json::parse(r->body); }

TEST(WorkbenchCases, OverHttpAnAddedCaseComesFirstAndIsFoundByItsIndexValue) {
  workbench s(pagedkb);
  auto c = s.client();
  auto added = c.Post("/cases",
                      R"({"name": "hazel", "text": "case instance x is kind = alpha; size = 8; solution is cost = 80; end;"})",
                      "application/json");
  ASSERT_TRUE(added) << added.error();
  ASSERT_EQ(added->status, 201) << added->body;
  auto page = c.Get("/cases?index=kind%3Aalpha&limit=2");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(body(page)["total"], 4);
  EXPECT_EQ(names(body(page)), (std::vector<std::string>{"hazel", "Apple"}));
  EXPECT_EQ(names(body(c.Get("/cases?offset=7"))), (std::vector<std::string>{"grape"}));
  EXPECT_EQ(c.Get("/cases?limit=x")->status, 400);
  // The casebase path keeps its other methods.
  EXPECT_EQ(c.send("DELETE", "/cases", "", {})->status, 405);
}

TEST(WorkbenchDefinition, GivesThePromptsAsTheConsoleShowsThem) {
  casefile file(pagedkb);
  loadedfile loaded(file.path);
  const json def = serving::definitionjson(loaded.st.kb);
  EXPECT_EQ(def["fields"][0]["prompt"], "Which kind, please?");
  EXPECT_FALSE(def["fields"][1].contains("prompt"));
}

TEST(WorkbenchPage, IsBuiltInSmallAndSetsNoMarkupFromText) {
  std::size_t total = 0;
  std::set<std::string> paths;
  for (const wb::asset& a : wb::assets()) {
    total += a.body.size();
    paths.insert(std::string(a.path));
    const std::string text(a.body);
    for (const char* never : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval("})
      EXPECT_EQ(text.find(never), std::string::npos) << a.path << " uses " << never;
  }
  EXPECT_LE(total, 100u * 1024) << "the page and its assets";
  ASSERT_EQ(wb::assets().front().path, "/");
  const std::string page(wb::findasset("/")->body);
  EXPECT_EQ(wb::findasset("/")->type, "text/html; charset=utf-8");
  // No inline script or style: every script and stylesheet is an asset.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("style="), std::string::npos);
  const std::regex linked(R"re((?:src|href)="(/page/[^"]+)")re");
  std::size_t links = 0;
  for (std::sregex_iterator m(page.begin(), page.end(), linked), end; m != end; ++m, ++links)
    EXPECT_TRUE(paths.count((*m)[1])) << (*m)[1];
  EXPECT_GE(links, 2u);
  // Every module a module imports is there.
  const std::regex imported(R"re(from '\./([^']+)')re");
  for (const wb::asset& a : wb::assets()) {
    const std::string text(a.body);
    for (std::sregex_iterator m(text.begin(), text.end(), imported), end; m != end; ++m)
      EXPECT_TRUE(paths.count("/page/" + (*m)[1].str())) << a.path << " imports " << (*m)[1];
  }
  EXPECT_EQ(wb::findasset("/page/nothing.js"), nullptr);
}

TEST(WorkbenchPage, IsServedWithItsTypeAndPolicy) {
  workbench s(pagedkb);
  auto c = s.client();
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(page->body, std::string(wb::findasset("/")->body));
  auto script = c.Get("/page/app.js");
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(c.Get("/page/nothing.js")->status, 404);
  EXPECT_EQ(c.Get("/page/../server.cc")->status, 404);
}

// Polls a run until it is no longer running.
json waitfor(httpclient& c, const std::string& id) {
  for (int i = 0; i < 3000; ++i) {
    const json run = body(c.Get("/evaluations/" + id));
    if (run["state"] != "running") return run;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return json();
}

TEST(WorkbenchEvaluations, RunAsLeaveOneOutDoes) {
  workbench s(pagedkb);
  auto c = s.client();
  const json listed = body(c.Get("/evaluations"));
  EXPECT_EQ(listed.dump(), R"({"targets":["cost"],"evaluations":[]})");
  auto started = c.Post("/evaluations", R"({"target": "cost"})", "application/json");
  ASSERT_EQ(started->status, 202) << started->body;
  const json run = waitfor(c, body(started)["id"]);
  ASSERT_EQ(run["state"], "done") << run.dump();
  EXPECT_EQ(run["done"], 7);
  EXPECT_EQ(run["total"], 7);
  const json& r = run["result"];
  // gamma's two cases predict each other: errors of 20; alpha and beta
  // cases the nearest of their kind.
  EXPECT_EQ(r["cases"], 7);
  EXPECT_EQ(r["answered"], 7);
  EXPECT_EQ(r["scored"], 7);
  EXPECT_EQ(r["points"].size(), 7u);
  double sum = 0, squares = 0;
  for (const auto& p : r["points"]) {
    const double e = std::fabs(p[0].get<double>() - p[1].get<double>());
    sum += e;
    squares += e * e;
  }
  EXPECT_DOUBLE_EQ(r["mae"].get<double>(), sum / 7);
  EXPECT_DOUBLE_EQ(r["rmse"].get<double>(), std::sqrt(squares / 7));
  EXPECT_EQ(r["points"][0].dump(), R"([10.0,40.0,"Apple"])");

  // A sample of three: each at a third of the way.
  auto sampled = c.Post("/evaluations", R"({"target": "cost", "sample": 3})", "application/json");
  const json third = waitfor(c, body(sampled)["id"]);
  EXPECT_EQ(third["result"]["cases"], 3);
  EXPECT_EQ(third["result"]["sampledfrom"], 7);
  EXPECT_EQ(body(c.Get("/evaluations"))["evaluations"].size(), 2u);
}

TEST(WorkbenchEvaluations, ASymbolTargetGetsItsMatrix) {
  workbench s(R"(case definition is
  field kind type is (alpha, beta) weight is 2;
  field size type is number;
end;
index definition is index on kind; end;
case instance a1 is kind = alpha; size = 1; solution is fix = glue; end;
case instance a2 is kind = alpha; size = 2; solution is fix = glue; end;
case instance a3 is kind = alpha; size = 3; solution is fix = tape; end;
case instance b1 is kind = beta; size = 4; solution is fix = tape; end;
)");
  auto c = s.client();
  auto started = c.Post("/evaluations", R"({"target": "fix", "adapt": true})", "application/json");
  ASSERT_EQ(started->status, 202) << started->body;
  const json run = waitfor(c, body(started)["id"]);
  ASSERT_EQ(run["state"], "done");
  const json& m = run["result"]["matrix"];
  ASSERT_EQ(m["rows"].size(), m["counts"].size());
  std::size_t counted = 0;
  for (std::size_t i = 0; i < m["rows"].size(); ++i) {
    ASSERT_EQ(m["counts"][i].size(), m["columns"].size());
    for (std::size_t k = 0; k < m["columns"].size(); ++k) {
      const std::size_t n = m["counts"][i][k];
      counted += n;
      const json& confusion = run["result"]["confusion"];
      const std::string row = m["rows"][i], column = m["columns"][k];
      EXPECT_EQ(n, confusion.contains(row) && confusion[row].contains(column) ? confusion[row][column].get<std::size_t>() : 0u);
    }
  }
  EXPECT_EQ(counted, run["result"]["answered"]);
  EXPECT_EQ(run["adapt"], true);
}

TEST(WorkbenchEvaluations, Refusals) {
  workbench s(pagedkb);
  auto c = s.client();
  const std::vector<std::pair<std::string, std::string>> table = {
      {R"({})", "target is missing: name a solution field"},
      {R"([])", "the body must be an object with a target"},
      {R"({"target": 3})", "target must be a string"},
      {R"({"target": "size"})", "size is not a solution field of any case"},
      {R"({"target": "cost", "sample": -1})", "sample must be a whole number of at least 0 (0: every case)"},
      {R"({"target": "cost", "sample": "all"})", "sample must be a whole number of at least 0 (0: every case)"},
      {R"({"target": "cost", "adapt": 1})", "adapt must be true or false"},
      {R"({"target": "cost", "threads": 4})", "unknown field threads (known: target, sample, adapt)"},
  };
  for (const auto& [text, message] : table) {
    auto r = c.Post("/evaluations", text, "application/json");
    EXPECT_EQ(r->status, 400) << text;
    EXPECT_EQ(body(r)["error"], message) << text;
  }
  EXPECT_EQ(c.Post("/evaluations", "{", "application/json")->status, 400);
  EXPECT_EQ(c.Get("/evaluations/99")->status, 404);
  EXPECT_EQ(c.send("DELETE", "/evaluations/99", "", {})->status, 404);
  EXPECT_EQ(c.Get("/evaluations/x")->status, 404);
}

// Many cases of one kind: every query scores all the others.
std::string bigkb(int n) {
  std::string text = R"(case definition is
  field kind type is (alpha, beta) weight is 2;
  field size type is number;
end;
index definition is index on kind; end;
modification definition is field size similar range 0 to 100000; end;
)";
  for (int i = 0; i < n; ++i)
    text += "case instance k" + std::to_string(i) + " is kind = alpha; size = " + std::to_string(i) +
            "; solution is cost = " + std::to_string(i % 7) + "; end;\n";
  return text;
}

TEST(WorkbenchEvaluations, ALongRunReportsProgressHoldsBackNoAdditionAndStopsWhenCancelled) {
  workbench s(bigkb(50000));
  auto c = s.client();
  auto started = c.Post("/evaluations", R"({"target": "cost"})", "application/json");
  ASSERT_EQ(started->status, 202);
  const std::string id = body(started)["id"];
  EXPECT_EQ(body(started)["total"], 50000);
  // One run at a time.
  auto second = c.Post("/evaluations", R"({"target": "cost"})", "application/json");
  EXPECT_EQ(second->status, 409);
  EXPECT_EQ(body(second)["error"], "evaluation " + id + " is still running: wait for it or cancel it");
  // Progress comes while it runs.
  json seen;
  for (int i = 0; i < 2000; ++i) {
    seen = body(c.Get("/evaluations/" + id));
    if (seen["done"] > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(seen["state"], "running") << "the run ended before it could be watched";
  EXPECT_GT(seen["done"], 0);
  // An addition waits only for the queries in flight.
  const auto before = std::chrono::steady_clock::now();
  auto added = c.Post("/cases",
                      R"({"name": "late", "text": "case instance x is kind = beta; size = 1; solution is cost = 1; end;"})",
                      "application/json");
  EXPECT_EQ(added->status, 201);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  auto cancelled = c.send("DELETE", "/evaluations/" + id, "", {});
  ASSERT_EQ(cancelled->status, 200);
  const json end = waitfor(c, id);
  EXPECT_EQ(end["state"], "cancelled");
  EXPECT_LT(end["done"], 50000);
  EXPECT_FALSE(end.contains("result"));
  // A new run may start, and the server stops with it running.
  EXPECT_EQ(c.Post("/evaluations", R"({"target": "cost"})", "application/json")->status, 202);
}

}  // namespace
}  // namespace veltran::testing
