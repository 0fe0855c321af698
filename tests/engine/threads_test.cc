// Many threads answering queries at once over one knowledge base give the
// answers that one thread gives, and leave the knowledge base as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "engine/kbtext.h"
#include "engine/query.h"

namespace veltran {
namespace {

// Rules that change a weight, print and reselect, so that every piece of a
// consultation's own state is exercised.
const char* const kbtext = R"(case definition is
  field kind type is (alpha, beta, gamma) weight is 2;
  field size type is number;
  field label type is string;
  field tags type is list;
  field keywords type is list;
end;
index definition is
  index on kind;
end;
modification definition is
  abstraction greek is (alpha, beta);
  field size similar range 0 to 100;
end;
preprocess rule definition is
  repair rule big is
    when size > 50
    then pr(['big' size]);
         change weight of size to 4;
  end;
end;
repair rule definition is
  repair rule reject is
    when advice is 'bad'
    then pr(['rejecting' label]);
         reselect;
  end;
end;
case instance c1 is
  kind = alpha;
  size = 10;
  label = 'one';
  tags = [red 'x' 3];
  keywords = [pump noise];
solution is
  advice = 'bad';
end;
case instance c2 is
  kind = beta;
  size = 60;
  label = 'two';
  tags = [blue [red]];
  keywords = [pump leak];
solution is
  advice = 'good';
end;
case instance c3 is
  kind = alpha;
  size = 90;
  tags = [red blue];
local field definition is
  field depth type is number;
solution is
  advice = 'deep';
end;
)";

// Builds 60 one-line JSON queries that differ in id, label, tags, keywords and depth. Sizes repeat
// only after 120 steps, as 7 and 120 share no factor, so no two queries have the same size.
std::vector<std::string> queries() {
  std::vector<std::string> q;
  for (int i = 0; i < 60; ++i) {
    // Sizes on both sides of the rule's limit of 50 come up: i = 1 gives 7, i = 9 gives 63, i = 18
    // wraps to 6.
    const std::string size = std::to_string(i * 7 % 120);
    const char* kind = i % 3 == 0 ? "alpha" : i % 3 == 1 ? "beta" : "gamma";
    // The problem part ends in a comma, so the constraints, which only odd i carry, can drop out
    // and leave valid JSON.
    q.push_back(std::string(R"({"id":)") + std::to_string(i) + R"(,"problem":{"kind":")" + kind +
                R"(","size":)" + size + R"(,"label":"word)" + std::to_string(i % 5) +
                R"(","tags":["red","text )" + std::to_string(i) +
                R"("],"keywords":"the pump makes a noise )" + std::to_string(i) + R"("},)" +
                (i % 2 ? R"("constraints":{"kind":"greek"},)" : "") + R"("answers":{"depth":)" +
                std::to_string(i) + "}}");
  }
  return q;
}

TEST(Threads, ManyThreadsAnswerAsOneDoes) {
  testing::loadedkb kb(kbtext);
  const std::vector<std::string> lines = queries();
  std::vector<std::string> expected;
  {
    // One state serves all the queries in order, and its block ends it before any thread starts.
    engine::querystate one(kb.st.kb);
    for (std::size_t i = 0; i < lines.size(); ++i)
      expected.push_back(engine::answerline(one.st, lines[i], i + 1)->dump());
  }
  // The answers differ from query to query, and some go through every part.
  EXPECT_NE(expected[0], expected[1]);
  // Keeps the comparison from passing on trivial answers: a single answer must both list c1 as its
  // only reselected case and contain the text big.
  EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](const std::string& a) {
    return a.find("\"reselected\":[\"c1\"]") != std::string::npos &&
           a.find("big") != std::string::npos;
  }));

  constexpr int THREADS = 8;
  // Every slot exists before the threads start, so nothing reallocates and each thread writes only
  // to its own row, without a lock.
  std::vector<std::vector<std::string>> got(THREADS, std::vector<std::string>(lines.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // t is copied because the loop goes on changing it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      engine::querystate mine(kb.st.kb);
      for (int round = 0; round < 3; ++round)
        for (std::size_t k = 0; k < lines.size(); ++k) {
          // Each thread starts elsewhere and steps by 7: thread 1 takes 13, 20, 27 and so on. A
          // round reaches every query once only while the number of queries is no multiple of 7.
          const std::size_t i = (k * 7 + static_cast<std::size_t>(t) * 13) % lines.size();
          got[static_cast<std::size_t>(t)][i] =
              engine::answerline(mine.st, lines[i], i + 1)->dump();
        }
    });
  }
  // The rows may be read only after every thread has ended.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(got[static_cast<std::size_t>(t)], expected) << t;
  // Weights changed by rules stay with each consultation.
  for (const fielddef& d : kb.st.kb.casedef) EXPECT_EQ(d.weight, d.baseweight) << d.name;
}

}  // namespace
}  // namespace veltran
