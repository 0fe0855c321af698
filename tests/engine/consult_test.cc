// The consultation core as evaluate uses it: a usercase from a stored case,
// the case itself left out, the best of the others by score.
#include "engine/consult.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kbtext.h"
#include "kb/chains.h"

namespace veltran {
namespace {

const char* const kbtext = R"(case definition is
  field kind type is (alpha, beta);
  field size type is number;
  field keywords type is list;
end;
index definition is
  index on kind;
end;
modification definition is
  field size similar range 0 to 100;
end;
repair rule definition is
  repair rule note is
    when size > 0
    then pr(['size' size]);
  end;
end;
case instance near is
  kind = alpha;
  size = 10;
solution is
  advice = 'near';
end;
case instance far is
  kind = alpha;
  size = 60;
local field definition is
  field depth type is number;
solution is
  advice = 'far';
end;
case instance other is
  kind = beta;
  size = 10;
solution is
  advice = 'other';
end;
)";

const caseinst& named(const state& st, const std::string& name) {
  for (const auto& c : st.kb.casebase)
    if (c->name == name) return *c;
  throw std::runtime_error("no case " + name);
}

TEST(Consult, LeaveOneOutRetrievesTheBestOfTheOthers) {
  testing::loadedkb kb(kbtext);
  state& st = kb.st;
  const caseinst& near = named(st, "near");
  engine::consultoptions options;
  options.exclude = &near;
  options.adapt = false;
  std::unique_ptr<caseinst> user = engine::usercasefrom(st, near);
  // kind and size in the case definition's order, and the empty description.
  ASSERT_NE(user->problem, nullptr);
  EXPECT_EQ(user->problem->name, "kind");
  EXPECT_EQ(user->problem->next->name, "size");
  EXPECT_EQ(user->problem->next->next->name, "keywords");
  EXPECT_EQ(user->problem->next->next->list(), nullptr);
  engine::consultresult r = engine::consult(st, std::move(user), options);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.candidates, 1u);  // "other" is of another kind, "near" is left out
  ASSERT_EQ(r.retrieved->name, "far");
  EXPECT_EQ(r.finalcase(), r.retrieved);
  EXPECT_EQ(r.adapted, nullptr);
  EXPECT_EQ(r.printed, "");
  // kind 1 + size 1 × (1 - 50/100).
  EXPECT_EQ(r.ranking.front().score, 1.5f);

  // Adapted, the local field is asked and left unanswered; the rule prints.
  options.adapt = true;
  r = engine::consult(st, engine::usercasefrom(st, near, {"size"}), options);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.asked, std::vector<std::string>{"depth"});
  ASSERT_NE(r.adapted, nullptr);
  EXPECT_EQ(r.adapted->name, "far");
  EXPECT_EQ(findfieldval("size", r.adapted->problem.get()), nullptr);  // omitted from the usercase
  EXPECT_EQ(r.printed, "");  // size has no value, so the rule does not fire
  EXPECT_EQ(kb.out.str().find("PERFORMING"), std::string::npos);  // nothing on the console
}

}  // namespace
}  // namespace veltran
