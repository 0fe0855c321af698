// `veltran maintain`: small casebases whose every finding is known, the
// reduced file's text byte for byte, and the command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "frontends/frontend.h"
#include "frontends/maintain/analysis.h"
#include "frontends/maintain/reduce.h"
#include "kb/state.h"
#include "support/subcommand.h"

namespace veltran {
namespace {

using json = nlohmann::json;

// The examples folder of the source tree.
std::string examples() {
  return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "examples")
      .string();
}

// Every case is a pump, so the candidates of a query are all the others;
// its score is 1 for the kind plus 1 - |difference| / 100 for the size.
const char* const HEAD = R"(~ Pumps by size.
case definition is
  field kind type is (pump, fan);
  field size type is number;
end;
index definition is
  index on kind;
end;
modification definition is
  field size similar range 0 to 100;
end;
)";

std::string cases(const std::vector<std::pair<std::string, std::string>>& sizesandfixes) {
  std::string text;
  for (std::size_t i = 0; i < sizesandfixes.size(); ++i) {
    const auto& [size, fix] = sizesandfixes[i];
    text += "case instance c" + std::to_string(i + 1) + " is kind = pump; size = " + size +
            "; solution is fix = " + fix + "; end;\n";
  }
  return text;
}

using testing::ran;

class Maintain : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("maintain_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    file = dir / "kb.case";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  static ran maintain(std::vector<std::string> args) {
    args.insert(args.begin(), "maintain");
    return testing::runveltran(std::move(args));
  }

  json report(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{file.string(), "--target", "fix", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ran r = maintain(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return json::parse(r.out);
  }

  std::filesystem::path dir, file;
};

// The names a list of {"case": ...} objects gives, in order.
std::vector<std::string> names(const json& list) {
  std::vector<std::string> n;
  for (const json& e : list) n.push_back(e.at("case").get<std::string>());
  return n;
}

std::vector<std::string> flagged(const json& report, const char* flag) {
  std::vector<std::string> n;
  for (const json& e : report["competence"]["cases"])
    if (e.at(flag).get<bool>()) n.push_back(e.at("case").get<std::string>());
  return n;
}

std::vector<std::string> neverretrieved(const json& report) {
  std::vector<std::string> n;
  for (const json& e : report["competence"]["cases"])
    if (e.at("retrieved").get<int>() == 0) n.push_back(e.at("case").get<std::string>());
  return n;
}

using strings = std::vector<std::string>;

struct known {
  const char* what;
  std::vector<std::pair<std::string, std::string>> cases;  // size, fix of c1, c2, ...
  std::vector<std::string> options;
  strings duplicates;         // "case<first", in order
  std::vector<strings> conflicts;
  strings nearduplicates;     // "a~b"
  strings misleading;         // "case:retrieved/wrong", most wrong first
  strings pivotal, auxiliary, never;
  double accuracy;
};

// c1..cN in order; each is one line after the 11 lines of the head.
const std::vector<known> KNOWN = {
    // c2 repeats c1; c3 is far away and answered by c1 (right).
    {"duplicate", {{"10", "one"}, {"10", "one"}, {"50", "one"}}, {},
     {"c2<c1"}, {}, {}, {}, {}, {}, {"c3"}, 1.0},
    // c1 and c2 describe one problem with two fixes.
    {"conflict", {{"10", "one"}, {"10", "two"}, {"60", "one"}}, {},
     {}, {{"c1", "c2"}}, {}, {"c2:1/1"}, {"c1"}, {}, {"c3"}, 1.0 / 3.0},
    // c1 and c2 are a size apart: 1.99 of their own 2 (0.995).
    {"near duplicate", {{"10", "one"}, {"11", "one"}, {"90", "one"}}, {},
     {}, {}, {"c1~c2"}, {}, {}, {}, {"c3"}, 1.0},
    {"no near duplicate above 0.999", {{"10", "one"}, {"11", "one"}, {"90", "one"}},
     {"--near", "0.999"}, {}, {}, {}, {}, {}, {}, {"c3"}, 1.0},
    // c2 stands between two cases of another fix and is the nearest to both.
    {"misleading", {{"10", "one"}, {"20", "two"}, {"30", "one"}, {"60", "two"}, {"70", "two"}}, {},
     {}, {}, {}, {"c2:2/2", "c1:1/1"}, {"c4", "c5"}, {}, {"c3"}, 0.4},
    // c1 (two) far below c2, c3, c4 (one), ten apart: c3 alone answers c2
    // before c1 ranks (pivotal); c4 answers only c3, whom c2 answers too
    // (auxiliary to c2).
    {"pivotal and auxiliary", {{"0", "two"}, {"12", "one"}, {"22", "one"}, {"32", "one"}}, {},
     {}, {}, {}, {}, {"c3"}, {"c4"}, {"c1", "c4"}, 0.75},
};

TEST_F(Maintain, KnownFindings) {
  for (const known& k : KNOWN) {
    SCOPED_TRACE(k.what);
    write(std::string(HEAD) + cases(k.cases));
    const json r = report(k.options);

    strings duplicates;
    for (const json& d : r["duplicates"])
      duplicates.push_back(d["case"].get<std::string>() + "<" + d["sameas"].get<std::string>());
    EXPECT_EQ(duplicates, k.duplicates);
    std::vector<strings> conflicts;
    for (const json& g : r["conflicts"]) conflicts.push_back(names(g));
    EXPECT_EQ(conflicts, k.conflicts);
    strings nears;
    for (const json& p : r["nearduplicates"]) {
      nears.push_back(p["case"].get<std::string>() + "~" + p["other"].get<std::string>());
      EXPECT_DOUBLE_EQ(p["share"].get<double>(), static_cast<double>(1.99f) / 2.0);
    }
    EXPECT_EQ(nears, k.nearduplicates);
    strings misleading;
    for (const json& m : r["misleading"])
      misleading.push_back(m["case"].get<std::string>() + ":" + std::to_string(m["retrieved"].get<int>()) +
                           "/" + std::to_string(m["wrong"].get<int>()));
    EXPECT_EQ(misleading, k.misleading);
    EXPECT_EQ(flagged(r, "pivotal"), k.pivotal);
    EXPECT_EQ(flagged(r, "auxiliary"), k.auxiliary);
    EXPECT_EQ(neverretrieved(r), k.never);
    EXPECT_DOUBLE_EQ(r["summary"]["accuracy"].get<double>(), k.accuracy);
    EXPECT_EQ(r["summary"]["pivotal"], k.pivotal.size());
    EXPECT_EQ(r["summary"]["auxiliary"], k.auxiliary.size());
    EXPECT_EQ(r["summary"]["neverretrieved"], k.never.size());

    // Every case is named with its line.
    const json& all = r["competence"]["cases"];
    ASSERT_EQ(all.size(), k.cases.size());
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]["line"], 12 + i);
  }
}

TEST_F(Maintain, CompetenceSetsAndGroups) {
  write(std::string(HEAD) + cases({{"0", "two"}, {"12", "one"}, {"22", "one"}, {"32", "one"}}));
  const json r = report();
  // Reachability: c2 {c3}, c3 {c2, c4}, c4 {c3, c2}, c1 none (c2 is wrong);
  // coverage: c2 {c3, c4}, c3 {c2, c4}, c4 {c3}.
  const json& cs = r["competence"]["cases"];
  const std::vector<int> coverage{0, 2, 2, 1}, reach{0, 1, 2, 2}, retrieved{0, 2, 2, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cs[i]["coverage"], coverage[i]);
    EXPECT_EQ(cs[i]["reachability"], reach[i]);
    EXPECT_EQ(cs[i]["retrieved"], retrieved[i]);
  }
  EXPECT_EQ(r["competence"]["groups"], 1);
  EXPECT_EQ(names(r["competence"]["largest"]["cases"]), (strings{"c2", "c3", "c4"}));
  EXPECT_EQ(r["competence"]["largest"]["covers"], 3);
  // The text names the same cases with their lines.
  const ran text = maintain({file.string(), "--target", "fix"});
  EXPECT_NE(text.out.find("  auxiliary to c2, never retrieved\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  pivotal for c2\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Summary: 4 cases, leave-one-out accuracy 0.75000 over 4, duplicates 0, "
                          "conflicts 0, near duplicates 0, misleading 0, pivotal 1, auxiliary 1, "
                          "never retrieved 2\n"),
            std::string::npos)
      << text.out;
}

TEST_F(Maintain, ReducedFileHoldsTheHeadAndTheKeptCasesByteForByte) {
  // Comments and blank lines above a case go with it; a case may share a
  // line with the end of the one before.
  const std::string head = HEAD;
  const std::string c1 = "\ncase instance c1 is kind = pump; size = 0;\nsolution is fix = two;\nend; ";
  const std::string c2 = "case instance c2 is\n  kind = pump;\tsize = 12;\nsolution is\n  fix = one;\nend;\n";
  const std::string c3 = "\n~ from the March survey\n   case instance c3 is kind = pump; size = 22; solution is fix = one; end;\n";
  const std::string c4 = "\ncase instance c4 is kind = pump; size = 32; solution is fix = one; end;\n~ last\n";
  const std::string original = head + c1 + c2 + c3 + c4;
  write(original);
  const std::filesystem::path out = dir / "small.case";
  const ran r = maintain({file.string(), "--target", "fix", "--json", "--reduce", out.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  // c1 and c4 go (c1 is wrong for every query and answers none; c4 only
  // ever answers c3, whom c2 answers as well); c2 and c3 answer each other.
  EXPECT_EQ(read(out), head + c2 + c3);
  EXPECT_EQ(read(file), original);
  const json j = json::parse(r.out);
  EXPECT_EQ(j["reduction"]["before"]["cases"], 4);
  EXPECT_EQ(j["reduction"]["after"]["cases"], 2);
  EXPECT_EQ(j["reduction"]["after"]["answered"], 4);
  EXPECT_DOUBLE_EQ(j["reduction"]["after"]["accuracy"].get<double>(), 0.75);
  // The shell starts on it.
  {
    const std::string name = out.string();
    const char* argv[] = {"veltran", name.c_str()};
    std::istringstream in("4\n");
    std::ostringstream shellout, shellerr;
    EXPECT_EQ(veltran::run(2, argv, in, shellout, shellerr), 0) << shellerr.str();
    EXPECT_NE(shellout.str().find("Building index structure...ok"), std::string::npos);
  }
  // No temporary file is left beside it.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 2u);

  // Condensed nearest neighbour keeps c1 (no case kept before it answers
  // it) and c2 (c1 answers it wrongly); c2 answers c3 and c4 rightly.
  const ran cnn = maintain({file.string(), "--target", "fix", "--reduce", out.string(), "--method", "cnn"});
  ASSERT_EQ(cnn.code, 0) << cnn.err;
  EXPECT_EQ(read(out), head + c1 + c2);
}

TEST_F(Maintain, ANearDuplicateAtTheThresholdIsNamed) {
  // Each scores the other 14 of its own 25: a share of exactly 0.56, which
  // 0.56 times 25 in double precision (14.000000000000002) would miss.
  write(R"(case definition is
  field kind type is (pump, fan) weight is 14;
  field seal type is (dry, wet) weight is 11;
end;
index definition is
  index on kind;
end;
case instance p is kind = pump; seal = dry; solution is fix = one; end;
case instance q is kind = pump; seal = wet; solution is fix = one; end;
)");
  for (const auto& [near, pairs] : std::vector<std::pair<std::string, std::size_t>>{
           {"0.56", 1}, {"0.5600001", 0}, {"0.55", 1}}) {
    SCOPED_TRACE(near);
    const json r = report({"--near", near});
    ASSERT_EQ(r["nearduplicates"].size(), pairs);
    if (pairs == 1) {
      EXPECT_EQ(r["nearduplicates"][0]["case"], "p");
      EXPECT_EQ(r["nearduplicates"][0]["other"], "q");
      EXPECT_DOUBLE_EQ(r["nearduplicates"][0]["share"].get<double>(), 0.56);
    }
  }
}

TEST_F(Maintain, AReducedFileAlwaysHoldsACase) {
  // One case answers no query; two cases of one problem answer each other
  // wrongly, so that Wilson editing would drop both. A case file without
  // cases would not load: the first case that holds the target stays.
  const std::string one = std::string(HEAD) + cases({{"10", "one"}});
  const std::string c2 = "case instance c2 is kind = pump; size = 10; solution is fix = two; end;\n";
  const std::string two = one + c2;
  const std::filesystem::path out = dir / "small.case";
  for (const auto& [text, method] : std::vector<std::pair<std::string, std::string>>{
           {one, "competence"}, {one, "cnn"}, {one, "wilson"}, {two, "wilson"}}) {
    SCOPED_TRACE(method + (text == two ? " two" : " one"));
    write(text);
    const ran r = maintain({file.string(), "--target", "fix", "--json", "--reduce", out.string(),
                            "--method", method});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read(out), one);
    const json j = json::parse(r.out);
    EXPECT_EQ(j["reduction"]["after"]["cases"], 1);
    EXPECT_EQ(read(file), text);
  }
}

TEST_F(Maintain, ResultsDoNotDependOnTheThreads) {
  const std::string penguins = examples() + "/penguins.case";
  const std::filesystem::path one = dir / "one.case", many = dir / "many.case";
  const ran a = maintain({penguins, "--target", "species", "--threads", "1", "--reduce", one.string()});
  const ran b = maintain({penguins, "--target", "species", "--threads", "7", "--reduce", many.string()});
  ASSERT_EQ(a.code, 0) << a.err;
  const auto tail = [](const std::string& text) { return text.substr(0, text.rfind("Reduced by")); };
  EXPECT_EQ(tail(a.out), tail(b.out));
  EXPECT_EQ(read(one), read(many));
}

// The cases each method keeps, the rankings kept `depth` deep (0: by the
// casebase's size), on `threads` threads.
std::vector<char> keptby(const std::string& path, const std::string& target,
                         const std::string& method, std::size_t depth, unsigned threads) {
  std::istringstream in;
  std::ostringstream out, err;
  state st(in, out, err);
  frontends::loadquietly(st, path);
  maintenance::settings set;
  set.target = target;
  set.threads = threads;
  set.rankings = true;
  set.depth = depth;
  maintenance::analysis a = maintenance::analyse(st, set, false);
  const maintenance::findings f = maintenance::find(st, a);
  return maintenance::reduce(st, a, f, method);
}

TEST_F(Maintain, RankingsKeptInPartKeepTheSameCases) {
  // Rankings of a few cases run out again and again as the methods go
  // deep (competence-guided deletion leaves penguins 28 of 344 cases): each
  // query is then scored once more, side by side on the threads for the
  // queries of one case tried. What each method keeps is what it keeps
  // with every ranking whole, on one thread or four.
  for (const auto& [name, target] : std::vector<std::pair<std::string, std::string>>{
           {"penguins", "species"}, {"cars", "Miles_per_Gallon"}, {"helpdesk", "advice"}}) {
    const std::string path = examples() + "/" + name + ".case";
    for (const std::string method : {"competence", "cnn", "wilson"}) {
      const std::vector<char> whole = keptby(path, target, method, std::size_t{1} << 30, 1);
      ASSERT_FALSE(whole.empty());
      for (const std::size_t depth : {2, 5})
        for (const unsigned threads : {1u, 4u})
          EXPECT_EQ(keptby(path, target, method, depth, threads), whole)
              << name << " " << method << " depth " << depth << " threads " << threads;
    }
  }
}

TEST_F(Maintain, LeaveOneOutIsEvaluates) {
  for (const auto& [name, target] : std::vector<std::pair<std::string, std::string>>{
           {"penguins", "species"}, {"helpdesk", "cost"}, {"helpdesk", "advice"}, {"cars", "Miles_per_Gallon"}}) {
    SCOPED_TRACE(name + " " + target);
    const std::string path = examples() + "/" + name + ".case";
    const ran m = maintain({path, "--target", target, "--json"});
    ASSERT_EQ(m.code, 0) << m.err;
    std::vector<const char*> argv{"veltran", "evaluate", path.c_str(), "--target", target.c_str(), "--json"};
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(veltran::run(static_cast<int>(argv.size()), argv.data(), in, out, err), 0);
    EXPECT_EQ(json::parse(m.out)["leaveoneout"], json::parse(out.str()));
  }
}

TEST_F(Maintain, ANumberTargetIsRightWithinTheTolerance) {
  // 10, 12 and 30: the leave-one-out errors are 2, 2 and 18, so the
  // tolerance is their mean, 22/3; c3 is answered wrongly by both others.
  write(std::string(HEAD) + cases({{"10", "10"}, {"12", "12"}, {"30", "30"}}));
  const json r = json::parse(maintain({file.string(), "--target", "fix", "--json"}).out);
  EXPECT_DOUBLE_EQ(r["tolerance"].get<double>(), 22.0 / 3.0);
  const json& cs = r["competence"]["cases"];
  // c1's query: c2 (2 off) is right, then c3 (20 off) is wrong.
  EXPECT_EQ(cs[0]["reachability"], 1);
  EXPECT_EQ(cs[1]["reachability"], 1);
  EXPECT_EQ(cs[2]["reachability"], 0);
  EXPECT_EQ(flagged(r, "pivotal"), (strings{"c1", "c2"}));
  // c2 is wrong for c3 but right for c1: not for most.
  EXPECT_TRUE(r["misleading"].empty());
  // With a tolerance of 20 every answer is right.
  const json wide = json::parse(maintain({file.string(), "--target", "fix", "--json", "--tolerance", "20"}).out);
  EXPECT_EQ(wide["competence"]["cases"][2]["reachability"], 2);
  // The tolerance found is the one given: the same report.
  const std::string cars = examples() + "/cars.case";
  const ran found = maintain({cars, "--target", "Miles_per_Gallon", "--json"});
  std::ostringstream given;
  given.precision(17);
  given << json::parse(found.out)["tolerance"].get<double>();
  const ran told = maintain({cars, "--target", "Miles_per_Gallon", "--json", "--tolerance", given.str()});
  EXPECT_EQ(json::parse(found.out), json::parse(told.out));
}

TEST_F(Maintain, RefusalsAreOneLineWithExitTwo) {
  write(std::string(HEAD) + cases({{"10", "one"}, {"20", "two"}}));
  const std::string f = file.string();
  const std::vector<std::vector<std::string>> wrong = {
      {f},
      {f, "--target", "fix", "--bogus"},
      {f, "--target", "fix", "--threads", "0"},
      {f, "--target", "fix", "--near", "2"},
      {f, "--target", "fix", "--near", "nan"},
      {f, "--target", "fix", "--tolerance", "nan"},
      {f, "--target", "fix", "--tolerance", "inf"},
      {f, "--target", "fix", "--tolerance", "-1"},
      {f, "--target", "fix", "--reduce", ""},
      {f, "--target", "fix", "--reduce", (dir / "x.case").string(), "--method", "nosuch"},
      {f, "--target", "fix", "--method", "cnn"},
      {f, "--target", "fix", "--reduce", f},
      {f, "--target", "size"},
  };
  for (const auto& args : wrong) {
    SCOPED_TRACE(args.back());
    const ran r = maintain(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.rfind("veltran maintain: ", 0), 0u) << r.err;
  }
  EXPECT_EQ(read(file), std::string(HEAD) + cases({{"10", "one"}, {"20", "two"}}));
  const ran missing = maintain({(dir / "none.case").string(), "--target", "fix"});
  EXPECT_EQ(missing.code, 1);
  // A place where the reduced file cannot go is told before any work.
  const ran nowhere = maintain({f, "--target", "fix", "--reduce", (dir / "no" / "x.case").string()});
  EXPECT_EQ(nowhere.code, 1);
  EXPECT_EQ(nowhere.out, "");
  EXPECT_EQ(nowhere.err.rfind("veltran maintain: cannot write ", 0), 0u) << nowhere.err;
  const ran help = maintain({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Hart 1968"), std::string::npos);
  EXPECT_NE(help.out.find("Wilson 1972"), std::string::npos);
  // The help's style is every subcommand's: values named, lines of at most 80.
  for (const char* option : {"--target FIELD (required) ", "--threads N ", "--near X ",
                             "--tolerance T ", "--reduce OUT ", "--method NAME "})
    EXPECT_NE(help.out.find(std::string("  ") + option), std::string::npos) << option;
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(line.find(" TEXT"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace veltran
