// Leave-one-out over a small casebase whose outcome is worked out by hand.
//
// Six pump, valve and fan cases and one gear case. The index is on kind, so a
// query's candidates are the other cases of its kind; kind weighs 2 and size
// 1 with the range 0 to 10, so a candidate of the same kind scores
// 2 + (1 - |size difference| / 10):
//
//   query  size  candidates (score)         retrieved  fix: actual / predicted   cost
//   p1     1     p2 (2.9), p3 (2.2)         p2         tighten / tighten         10 / 20
//   p2     2     p1 (2.9), p3 (2.3)         p1         tighten / tighten         20 / 10
//   p3     9     p1 (2.2), p2 (2.3)         p2         replace / tighten         50 / 20
//   v1     5     none (the only valve)      -          clean / -                 5 / -
//   f1     3     f2 (2.9)                   f2         replace / clean           - (no cost)
//   f2     4     f1 (2.9)                   f1         clean / replace           7 / none
//   g1     0.5   the pre-processing rule divides by zero: the query fails
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "driver/driver.h"
#include "engine/consult.h"
#include "frontends/leaveoneout.h"
#include "frontends/progress.h"
#include "frontends/report.h"
#include "support/fixture.h"

namespace veltran {
namespace {

using evaluation::outcome;
using evaluation::queryresult;
using evaluation::summary;

const char* const SMALL = R"(
case definition is
  field kind type is (pump, valve, fan, gear) weight is 2;
  field size type is number weight is 1;
end;
index definition is
  index on kind;
end;
modification definition is
  field size similar range 0 to 10;
end;
preprocess rule definition is
  repair rule tiny is
    when size < 1
    then evaluate ratio to 1 / (size - size);
  end;
end;
case instance p1 is kind = pump; size = 1; solution is fix = tighten; cost = 10; end;
case instance p2 is kind = pump; size = 2; solution is fix = tighten; cost = 20; end;
case instance p3 is kind = pump; size = 9; solution is fix = replace; cost = 50; end;
case instance v1 is kind = valve; size = 5; solution is fix = clean; cost = 5; end;
case instance f1 is kind = fan; size = 3; solution is fix = replace; end;
case instance f2 is kind = fan; size = 4; solution is fix = clean; cost = 7; end;
case instance g1 is kind = gear; size = 0.5; solution is fix = clean; end;
)";

struct loaded {
  testing::harness h;
  explicit loaded(const std::string& text) {
    EXPECT_EQ(h.ends([&] { startup(h.st, text); }), -1) << h.out.str() << h.err.str();
    h.out.str("");
  }

  std::vector<queryresult> run(const std::string& field, bool adapt = false) {
    std::vector<queryresult> results;
    for (const caseinst* q : evaluation::querycases(h.st, field))
      results.push_back(evaluation::runquery(h.st, *q, field, adapt));
    return results;
  }
};

TEST(EvaluateLeaveOneOut, EachQueryByHand) {
  loaded kb(SMALL);
  const std::vector<queryresult> r = kb.run("fix");
  struct row {
    const char* query;
    outcome status;
    const char* retrieved;
    const char* predicted;  // "" for no value
    float score;
  };
  const row expected[] = {
      {"p1", outcome::answered, "p2", "tighten", 2.9f},
      {"p2", outcome::answered, "p1", "tighten", 2.9f},
      {"p3", outcome::answered, "p2", "tighten", 2.3f},
      {"v1", outcome::nocandidate, "", "", 0.0f},
      {"f1", outcome::answered, "f2", "clean", 2.9f},
      {"f2", outcome::answered, "f1", "replace", 2.9f},
      {"g1", outcome::failed, "", "", 0.0f},
  };
  ASSERT_EQ(r.size(), std::size(expected));
  for (std::size_t i = 0; i < r.size(); ++i) {
    SCOPED_TRACE(expected[i].query);
    EXPECT_EQ(r[i].query, expected[i].query);
    EXPECT_EQ(r[i].status, expected[i].status);
    EXPECT_EQ(r[i].retrieved, expected[i].retrieved);
    EXPECT_EQ(r[i].predicted.label, expected[i].predicted);
    EXPECT_FLOAT_EQ(r[i].score, expected[i].score);
  }
  EXPECT_EQ(r[6].message, "Error - division by zero in expression");
  // Nothing of the consultations reached the console, and nothing is left
  // of them in the state.
  EXPECT_EQ(kb.h.out.str(), "");
  EXPECT_EQ(kb.h.err.str(), "");
  EXPECT_FALSE(kb.h.st.cs.usercase);
  EXPECT_TRUE(kb.h.st.cs.candidates.empty());
}

TEST(EvaluateLeaveOneOut, AccuracyBaselineAndConfusion) {
  loaded kb(SMALL);
  const summary s = evaluation::summarize("fix", kb.run("fix"));
  EXPECT_FALSE(s.numeric);
  EXPECT_EQ(s.cases, 7u);
  EXPECT_EQ(s.answered, 5u);
  EXPECT_EQ(s.nocandidate, 1u);
  EXPECT_EQ(s.failed, 1u);
  EXPECT_EQ(s.correct, 2u);  // p1, p2
  // clean is held three times (v1, f2, g1), tighten and replace twice; only
  // f2 among the answered queries is clean.
  EXPECT_EQ(s.majority.label, "clean");
  EXPECT_EQ(s.majoritycorrect, 1u);
  EXPECT_EQ(s.rows, (std::vector<std::string>{"clean", "tighten", "replace"}));
  EXPECT_EQ(s.columns, s.rows);
  const std::vector<std::vector<std::size_t>> confusion{{0, 0, 1}, {0, 2, 0}, {1, 1, 0}};
  EXPECT_EQ(s.confusion, confusion);
  // The misses, the most confident first; equal scores in casebase order.
  ASSERT_EQ(s.misses.size(), 3u);
  EXPECT_EQ(s.misses[0].query, "f1");
  EXPECT_EQ(s.misses[1].query, "f2");
  EXPECT_EQ(s.misses[2].query, "p3");
  ASSERT_EQ(s.failures.size(), 1u);
  EXPECT_EQ(s.failures[0].query, "g1");
}

TEST(EvaluateLeaveOneOut, NumberTargetErrors) {
  loaded kb(SMALL);
  const summary s = evaluation::summarize("cost", kb.run("cost"));
  // f1 and g1 hold no cost: five queries. v1 has no candidate; f2's retrieved
  // case f1 has no cost, so the errors are over p1, p2 and p3: 10, 10, 30.
  EXPECT_TRUE(s.numeric);
  EXPECT_EQ(s.cases, 5u);
  EXPECT_EQ(s.answered, 4u);
  EXPECT_EQ(s.nocandidate, 1u);
  EXPECT_EQ(s.failed, 0u);
  EXPECT_EQ(s.scored, 3u);
  EXPECT_DOUBLE_EQ(s.mae, 50.0 / 3);
  EXPECT_DOUBLE_EQ(s.rmse, std::sqrt(1100.0 / 3));
  // The mean of all five costs is 18.4; against 10, 20 and 50 it errs by
  // 8.4, 1.6 and 31.6.
  EXPECT_DOUBLE_EQ(s.mean, 18.4);
  EXPECT_NEAR(s.baselinemae, 41.6 / 3, 1e-12);
  EXPECT_NEAR(s.baselinermse, std::sqrt((8.4 * 8.4 + 1.6 * 1.6 + 31.6 * 31.6) / 3), 1e-12);
  // A prediction without a number first, then by error.
  ASSERT_EQ(s.misses.size(), 4u);
  EXPECT_EQ(s.misses[0].query, "f2");
  EXPECT_FALSE(s.misses[0].predicted.present());
  EXPECT_EQ(s.misses[1].query, "p3");
  EXPECT_DOUBLE_EQ(s.misses[1].error, 30.0);
  EXPECT_EQ(s.misses[2].query, "p1");
  EXPECT_EQ(s.misses[3].query, "p2");
}

TEST(EvaluateLeaveOneOut, TableAndJson) {
  loaded kb(SMALL);
  const summary s = evaluation::summarize("fix", kb.run("fix"));
  EXPECT_EQ(evaluation::reporttext(s),
            "Leave-one-out on fix (symbol or string target)\n"
            "\n"
            "  cases         7\n"
            "  answered      5\n"
            "  no candidate  1\n"
            "  failed        1\n"
            "\n"
            "             accuracy  right  of\n"
            "  retrieved   0.40000      2   5\n"
            "  baseline    0.20000      1   5\n"
            "  (baseline: always clean)\n"
            "\n"
            "Confusion (rows actual, columns predicted, numbered as the rows):\n"
            "              1  2  3\n"
            "  1  clean    0  0  1\n"
            "  2  tighten  0  2  0\n"
            "  3  replace  1  1  0\n"
            "\n"
            "Worst misses (3 of 3):\n"
            "  query  retrieved  actual   predicted    score\n"
            "  f1     f2         replace  clean      2.90000\n"
            "  f2     f1         clean    replace    2.90000\n"
            "  p3     p2         replace  tighten    2.30000\n"
            "\n"
            "Failed queries (1 of 1):\n"
            "  g1  Error - division by zero in expression\n");
  EXPECT_EQ(
      evaluation::reportjson(s).dump(),
      R"({"target":"fix","cases":7,"answered":5,"nocandidate":1,"failed":1,)"
      R"("accuracy":0.4,"baseline":{"value":"clean","accuracy":0.2},)"
      R"("confusion":{"clean":{"replace":1},"tighten":{"tighten":2},)"
      R"("replace":{"clean":1,"tighten":1}},)"
      R"("misses":[{"query":"f1","retrieved":"f2","actual":"replace","predicted":"clean","score":2.9},)"
      R"({"query":"f2","retrieved":"f1","actual":"clean","predicted":"replace","score":2.9},)"
      R"({"query":"p3","retrieved":"p2","actual":"replace","predicted":"tighten","score":2.3}],)"
      R"("failures":[{"query":"g1","message":"Error - division by zero in expression"}]})");
}

// Adaptation. p2 has local fields of every kind, left unanswered, and a
// local rule that rejects it when they are; f2 rejects itself when it is the
// only candidate; the global rule changes the fix of every fan.
//
//   query  retrieved (by score)   without --adapt   with --adapt
//   p1     p2 (3), p3 (2)         p2: seal          p2 rejected: p3, replace
//   p2     p1 (3), p3 (2)         p1: tighten       p1: tighten
//   p3     p1 (2), p2 (2): p1     p1: tighten       p1: tighten
//   f1     f2                     f2: clean         f2 rejected, none left: f2, replace
//   f2     f1                     f1: clean         f1: replace
const char* const ADAPT = R"(
case definition is
  field kind type is (pump, fan) weight is 2;
  field size type is number;
  field keywords type is list;
end;
index definition is
  index on kind;
end;
repair rule definition is
  repair rule fans is
    when kind is fan
    then change fix to replace;
  end;
end;
case instance p1 is kind = pump; size = 1; solution is fix = tighten; end;
case instance p2 is
  size = 1; kind = pump;
local field definition is
  field checked type is (yes, no);
  field note type is string;
  field extra type is list;
  field amount type is number;
solution is
  fix = seal;
local repair rule definition is
  repair rule unchecked is
    when checked is undefined and note is undefined and extra is undefined
         and amount is undefined
    then reselect;
  end;
end;
case instance p3 is kind = pump; size = 2; solution is fix = replace; end;
case instance f1 is kind = fan; size = 1; solution is fix = clean; end;
case instance f2 is kind = fan; size = 1; solution is fix = clean;
local repair rule definition is
  repair rule alone is
    when kind is fan
    then reselect;
  end;
end;
)";

TEST(EvaluateLeaveOneOut, RetrievedAndAdapted) {
  loaded kb(ADAPT);
  struct row {
    const char* retrieved;
    const char* predicted;
  };
  const row plain[] = {
      {"p2", "seal"}, {"p1", "tighten"}, {"p1", "tighten"}, {"f2", "clean"}, {"f1", "clean"}};
  const row adapted[] = {{"p3", "replace"},
                         {"p1", "tighten"},
                         {"p1", "tighten"},
                         {"f2", "replace"},
                         {"f1", "replace"}};
  for (const bool adapt : {false, true}) {
    SCOPED_TRACE(adapt ? "adapted" : "retrieved");
    const std::vector<queryresult> r = kb.run("fix", adapt);
    ASSERT_EQ(r.size(), 5u);
    for (std::size_t i = 0; i < r.size(); ++i) {
      SCOPED_TRACE(r[i].query);
      EXPECT_EQ(r[i].status, outcome::answered) << r[i].message;
      EXPECT_EQ(r[i].retrieved, (adapt ? adapted : plain)[i].retrieved);
      EXPECT_EQ(r[i].predicted.label, (adapt ? adapted : plain)[i].predicted);
    }
  }
  // The stored cases are as they were.
  const caseinst& f2 = *kb.h.st.kb.casebase.back();
  EXPECT_EQ(evaluation::valueof(kb.h.st, f2, "fix").label, "clean");
}

TEST(EvaluateLeaveOneOut, UsercaseFromAStoredCase) {
  loaded kb(ADAPT);
  // p2 stores size before kind and has local fields; the usercase follows
  // the case definition, holds no local values, and has the empty keywords
  // list that the description prompt always gives.
  const caseinst& p2 = *kb.h.st.kb.casebase[1];
  const std::unique_ptr<caseinst> user = engine::usercasefrom(kb.h.st, p2);
  std::vector<std::string> names;
  for (const fieldval* v = user->problem.get(); v; v = v->next.get()) names.push_back(v->name);
  EXPECT_EQ(names, (std::vector<std::string>{"kind", "size", "keywords"}));
  const fieldval* keywords = user->problem->next->next.get();
  EXPECT_EQ(keywords->type(), LISTTYPE);
  EXPECT_EQ(keywords->list(), nullptr);
  EXPECT_FALSE(user->solution);
}

TEST(EvaluateLeaveOneOut, PreprocessedConstraintWithoutCandidate) {
  // Pre-processing makes q a fan, and no other case is one (at menu choice 1
  // the shell would ask for typed constraints).
  loaded kb(R"(
case definition is
  field kind type is (pump, fan);
  field size type is number;
end;
index definition is
  index on kind;
end;
preprocess rule definition is
  repair rule forget is
    when size > 2
    then change kind to fan;
  end;
end;
case instance a is kind = pump; size = 1; solution is fix = one; end;
case instance b is kind = pump; size = 2; solution is fix = one; end;
case instance q is kind = pump; size = 3; solution is fix = two; end;
)");
  const summary s = evaluation::summarize("fix", kb.run("fix"));
  EXPECT_EQ(s.cases, 3u);
  EXPECT_EQ(s.answered, 2u);
  EXPECT_EQ(s.nocandidate, 1u);
  EXPECT_EQ(s.correct, 2u);
}

TEST(EvaluateLeaveOneOut, ValuesBeyondTwentyShareOther) {
  // c0 to c21 hold 22 different fixes; each retrieves its nearest neighbour
  // by size, the earlier one among two equally near.
  std::string text = R"(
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
  for (int i = 0; i < 22; ++i)
    text += format("case instance c%d is kind = pump; size = %d; solution is fix = s%d; end;\n", i,
                   i, i);
  loaded kb(text);
  const summary s = evaluation::summarize("fix", kb.run("fix"));
  ASSERT_EQ(s.rows.size(), 21u);
  EXPECT_EQ(s.rows[19], "s19");
  EXPECT_EQ(s.rows[20], "other");
  EXPECT_EQ(s.columns, s.rows);
  EXPECT_EQ(s.confusion[0][1], 1u);    // c0 retrieves c1
  EXPECT_EQ(s.confusion[5][4], 1u);    // c5 retrieves c4
  EXPECT_EQ(s.confusion[20][19], 1u);  // c20 retrieves c19
  EXPECT_EQ(s.confusion[20][20], 1u);  // c21 retrieves c20: other for other
  std::size_t total = 0;
  for (const auto& row : s.confusion)
    for (const std::size_t n : row) total += n;
  EXPECT_EQ(total, 22u);
  EXPECT_EQ(s.correct, 0u);
  EXPECT_EQ(s.misscount, 22u);
  EXPECT_EQ(s.misses.size(), evaluation::LISTED);
}

TEST(EvaluateLeaveOneOut, ResultsDoNotDependOnTheThreads) {
  // 240 cases of three kinds: some fail in pre-processing, the fans are
  // changed by a repair rule, every tenth pump rejects itself by reselect.
  std::string text = R"(
case definition is
  field kind type is (pump, valve, fan) weight is 2;
  field size type is number;
  field keywords type is list;
end;
index definition is
  index on kind;
end;
modification definition is
  field size similar range 0 to 100;
end;
preprocess rule definition is
  repair rule tiny is
    when size < 1
    then evaluate ratio to 1 / (size - size);
  end;
end;
repair rule definition is
  repair rule fans is
    when kind is fan and size > 50
    then change fix to 'a new text from a rule';
  end;
end;
)";
  const char* const kinds[] = {"pump", "valve", "fan"};
  const char* const words[] = {"leak", "noise", "rattle", "drip", "smoke"};
  unsigned x = 12345;
  auto next = [&] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7fff; };
  for (int i = 0; i < 240; ++i) {
    const char* kind = kinds[next() % 3];
    text += format(
        "case instance c%d is kind = %s; size = %u; keywords = [%s %s];\nsolution is "
        "fix = f%u; cost = %u;",
        i, kind, next() % 100, words[next() % 5], words[next() % 5], next() % 6, next() % 50);
    if (i % 10 == 0 && kind == std::string("pump"))
      text +=
          "\nlocal repair rule definition is repair rule no is when kind is pump then "
          "reselect; end;";
    text += "\nend;\n";
  }
  loaded kb(text);
  const auto queries = evaluation::querycases(kb.h.st, "fix");
  std::vector<queryresult> one;
  for (const unsigned threads : {1u, 3u, 8u}) {
    for (const bool adapt : {false, true}) {
      SCOPED_TRACE(format("%u threads, adapt %d", threads, adapt));
      std::ostringstream silent;
      evaluation::progressbar bar(silent, queries.size(), false);
      const auto r = evaluation::runqueries(kb.h.st, queries, "fix", adapt, threads, bar);
      if (threads == 1 && !adapt) one = r;
      if (threads == 1) continue;
      const auto base = adapt ? evaluation::runqueries(kb.h.st, queries, "fix", true, 1, bar) : one;
      ASSERT_EQ(r.size(), base.size());
      std::size_t failed = 0;
      for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].query, base[i].query);
        EXPECT_EQ(r[i].status, base[i].status) << r[i].query;
        EXPECT_EQ(r[i].retrieved, base[i].retrieved) << r[i].query;
        EXPECT_EQ(r[i].predicted, base[i].predicted) << r[i].query;
        EXPECT_EQ(r[i].score, base[i].score) << r[i].query;
        EXPECT_EQ(r[i].message, base[i].message) << r[i].query;
        failed += r[i].status == outcome::failed;
      }
      EXPECT_GT(failed, 0u);
      EXPECT_EQ(silent.str(), "");
      if (adapt) {
        // The text that the rule made outlives the consultation in the result.
        EXPECT_TRUE(std::any_of(r.begin(), r.end(), [](const queryresult& q) {
          return q.predicted.label == "'a new text from a rule'";
        }));
      }
    }
  }
}

// A sample keeps the queries' order and spreads evenly over them: the one at
// each multiple of size/count, the first always among them.
TEST(Sample, SpreadsEvenlyOverTheQueries) {
  std::vector<caseinst> cases(10);
  std::vector<const caseinst*> queries;
  for (const caseinst& c : cases) queries.push_back(&c);
  const struct {
    std::size_t size, count;
    std::vector<std::size_t> picked;
  } table[] = {
      {10, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},  // no sample: every query
      {10, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {10, 25, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},  // more than there are
      {10, 1, {0}},
      {10, 2, {0, 5}},
      {10, 3, {0, 3, 6}},
      {10, 4, {0, 2, 5, 7}},
      {7, 3, {0, 2, 4}},
      {3, 2, {0, 1}},
  };
  for (const auto& row : table) {
    const std::vector<const caseinst*> some(queries.begin(),
                                            queries.begin() + static_cast<long>(row.size));
    std::vector<std::size_t> got;
    for (const caseinst* c : evaluation::sample(some, row.count))
      got.push_back(static_cast<std::size_t>(c - cases.data()));
    EXPECT_EQ(got, row.picked) << row.size << " " << row.count;
  }
}

}  // namespace
}  // namespace veltran
