// Generated casebases and queries: a query's answer agrees with the same
// consultation typed at the console, in its ranking (every score, to the
// bit), the case it retrieves, the adapted case and what the rules print.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "adapt/adapt.h"
#include "dialogue/entry.h"
#include "engine/kbtext.h"
#include "engine/query.h"
#include "print/printer.h"
#include "retrieve/retrieve.h"
#include "retrieve/score.h"
#include "support/random.h"

namespace veltran {
namespace {

using engine::json;

using testing::generator;

// KINDS and COLOURS keep the order of the enumerations in the case definition, because makequery
// types an index plus 1 as the menu choice: motor, at index 2, is typed as 3.
const std::vector<std::string> KINDS = {"pump", "valve", "motor", "fan"};
const std::vector<std::string> COLOURS = {"red", "orange", "blue"};
const std::vector<std::string> OWNERS = {"Smith", "Jones", "Brown"};
const std::vector<std::string> PARTS = {"bolt", "nut", "seal", "spring"};
const std::vector<std::string> WORDS = {"leak", "noise", "rattle", "drip", "heat", "stuck"};

// The rules' bounds suit the sizes makequery draws, 0 to 59. Below 10 the preprocess rule prints
// and adds 1, so 4 is matched as 5; above 30 the heavy rule fires if the colour is red or orange.
std::string casefile(generator& g, int cases) {
  std::string t = R"(case definition is
  field kind type is (pump, valve, motor, fan) weight is 2;
  field colour type is (red, orange, blue) weight is 1.5;
  field size type is number weight is 0.5;
  field owner type is string;
  field parts type is list;
  field keywords type is list weight is 3;
end;
index definition is
  index on kind;
end;
modification definition is
  abstraction warm is (red, orange);
  field size similar range 0 to 50;
end;
preprocess rule definition is
  repair rule negative is
    when size < 10
    then pr(['small' size]);
         evaluate size to size + 1;
  end;
end;
repair rule definition is
  repair rule heavy is
    when size > 30 and colour is warm
    then change weight of size to 4;
         pr(['heavy' owner]);
         change advice to 'Use two people';
  end;
  repair rule refuse is
    when advice is 'refuse'
    then pr(['refused' parts]);
         reselect;
  end;
end;
)";
  for (int i = 0; i < cases; ++i) {
    t += "case instance c" + std::to_string(i) + " is\n";
    t += "  kind = " + KINDS[g.below(KINDS.size())] + ";\n";
    if (g.below(4)) t += "  colour = " + COLOURS[g.below(COLOURS.size())] + ";\n";
    t += "  size = " + std::to_string(g.below(50)) + ";\n";
    if (g.below(2)) t += "  owner = '" + OWNERS[g.below(OWNERS.size())] + "';\n";
    t += "  parts = [" + PARTS[g.below(PARTS.size())] + " " + PARTS[g.below(PARTS.size())] + "];\n";
    t += "  keywords = [" + WORDS[g.below(WORDS.size())] + " " + WORDS[g.below(WORDS.size())] +
         "];\n";
    t += "solution is\n  advice = '" + std::string(g.below(5) == 0 ? "refuse" : "fix") +
         "';\nend;\n";
  }
  return t;
}

// A query and the console answers that say the same.
struct querypair {
  std::string query;
  std::string input;
};

// Builds both forms of one problem side by side. The console reads its answers by position, so
// each field adds its line in the case definition's order, and a field left out of the JSON adds
// an empty line.
querypair makequery(generator& g, int id) {
  json problem = json::object();
  std::string input;
  const std::size_t kind = g.below(KINDS.size());
  problem["kind"] = KINDS[kind];
  input += std::to_string(kind + 1) + "\n";
  if (g.below(3)) {
    const std::size_t colour = g.below(COLOURS.size());
    problem["colour"] = COLOURS[colour];
    input += std::to_string(colour + 1) + "\n";
  } else {
    input += "\n";
  }
  const std::size_t size = g.below(60);
  problem["size"] = size;
  input += std::to_string(size) + "\n";
  if (g.below(2)) {
    const std::string owner = OWNERS[g.below(OWNERS.size())];
    problem["owner"] = owner;
    input += owner + "\n";
  } else {
    input += "\n";
  }
  const std::string a = PARTS[g.below(PARTS.size())];
  const std::string b = PARTS[g.below(PARTS.size())];
  // The query gives the list as an array or as typed-list text, which needs its closing semicolon;
  // either must equal the list typed at the console.
  if (g.below(2))
    problem["parts"] = json::array({a, b});
  else
    problem["parts"] = "[" + a + " " + b + "];";
  input += "[" + a + " " + b + "];\n";
  const std::string words = WORDS[g.below(WORDS.size())] + " and " + WORDS[g.below(WORDS.size())];
  problem["keywords"] = words;
  input += words + ".\n";
  // top is above the 400 stored cases, so no candidate is cut from the ranking.
  json q = {{"id", id}, {"problem", problem}, {"top", 1000}};
  return {q.dump(), input};
}

TEST(Agreement, QueriesAnswerAsTheConsoleDoes) {
  generator g{88172645463325252ull};
  testing::loadedkb kb(casefile(g, 400));
  engine::querystate qs(kb.st.kb);
  // These count the queries that reached each rule; without such queries the comparisons would say
  // nothing about it.
  int reselects = 0;
  int heavy = 0;
  int small = 0;
  for (int id = 0; id < 60; ++id) {
    const querypair p = makequery(g, id);
    const json answer = engine::answerquery(qs.st, json::parse(p.query));
    ASSERT_FALSE(engine::iserror(answer)) << p.query << " " << answer.dump();

    std::istringstream in(p.input);
    std::ostringstream out;
    std::ostringstream err;
    std::ostringstream printed;
    state console(kb.st.kb, in, out, err);
    // Set before preprocess runs, since the preprocess rule prints too.
    console.io.printed = &printed;
    enterusercase(console);
    preprocess(console);
    findcandidates(console, constraintsfromusercase(console));
    ASSERT_EQ(answer["candidates"], console.cs.candidates.size()) << p.query;
    const caseinst* best = selectbestcase(console, *console.cs.usercase);
    ASSERT_NE(best, nullptr);
    // retrieved is the first choice, even if a reselect later moves the repairs to another case.
    EXPECT_EQ(answer["retrieved"], best->name) << p.query;
    EXPECT_EQ(answer["ranking"][0]["case"], best->name) << p.query;
    // Every candidate is ranked (top is large), and each score is the
    // console's own, read back from its JSON text as the same float.
    ASSERT_EQ(answer["ranking"].size(), console.cs.candidates.size());
    for (const json& entry : answer["ranking"]) {
      const caseinst* stored = nullptr;
      for (const caseinst* c : console.cs.candidates)
        if (c->name == entry["case"]) stored = c;
      ASSERT_NE(stored, nullptr);
      // Scores are compared before adaptcase, which may raise the weight of size from 0.5 to 4.
      EXPECT_EQ(json::parse(entry["score"].dump()).get<float>(),
                casescore(console, *stored, *console.cs.usercase))
          << p.query << " " << stored->name;
    }
    // The repairs as the console runs them.
    console.cs.retrievedcase = const_cast<caseinst*>(best);
    adaptcase(console);
    std::ostringstream text;
    console.io.casestream = &text;
    console.io.listexpansion = 0;
    printcase(console, console.cs.workingcase);
    // The case printer starts with two line breaks that the answer's text leaves off.
    EXPECT_EQ("\n\n" + answer["case"]["text"].get<std::string>(), text.str()) << p.query;
    EXPECT_EQ(answer["printed"], printed.str()) << p.query;
    EXPECT_EQ(answer["reselected"].size(), static_cast<std::size_t>(console.cs.reselected.size()));
    reselects += !answer["reselected"].empty();
    heavy += answer["printed"].get<std::string>().find("heavy") != std::string::npos;
    small += answer["printed"].get<std::string>().find("small") != std::string::npos;
  }
  // The queries went through every rule.
  EXPECT_GT(reselects, 0);
  EXPECT_GT(heavy, 0);
  EXPECT_GT(small, 0);
}

}  // namespace
}  // namespace veltran
