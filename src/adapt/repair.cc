#include "adapt/repair.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "adapt/actions.h"
#include "adapt/adapt.h"
#include "adapt/conditions.h"
#include "adapt/working.h"
#include "dialogue/entry.h"
#include "print/printer.h"
#include "retrieve/score.h"

namespace veltran {

// The limit counts passes after the first: the block is applied at most 1001
// times.
constexpr int MAXREPAIRS = 1000;

int firerule(state& st, const repairrule& rule) {
  if (matchcombtree(st, rule.condition.get()) != 1) return 0;
  doactions(st, rule.actions);
  return 1;
}

void reselectcase(state& st) {
  consultation& cs = st.cs;
  cs.reselected.push_back(cs.retrievedcase);
  auto node = std::find(cs.candidates.begin(), cs.candidates.end(), cs.retrievedcase);
  if (node != cs.candidates.end()) {
    // The candidates' table rows go with them, place for place.
    if (cs.candidaterows.size() == cs.candidates.size())
      cs.candidaterows.erase(cs.candidaterows.begin() + (node - cs.candidates.begin()));
    else
      cs.candidaterows.clear();
    cs.candidates.erase(node);
  }
  if (cs.candidates.empty()) {
    say(st, "\n\nreselect failed (sorry)\n");
    cs.retrievedcase = nullptr;
    return;
  }
  cs.retrievedcase = selectbestcase(st, *cs.usercase);
  cs.workingcase = nullptr;
  cs.workingcopy.reset();
  say(st, format("\n\nRESELECTING CASE %s...\n\n", cs.retrievedcase->name.c_str()));
  st.io.casestream = st.io.out;
  printcase(st, cs.retrievedcase);
}

void applyrules(state& st, const std::vector<repairrule>& rules) {
  for (int passes = 0;;) {
    std::unordered_set<std::string> fired;
    st.cs.repairflag = 0;
    bool sweepfired = true;
    while (sweepfired && st.cs.repairflag != 1) {
      sweepfired = false;
      for (const repairrule& rule : rules) {
        if (fired.count(rule.name)) continue;
        if (!firerule(st, rule)) continue;
        sweepfired = true;
        // A rule that asked for a new pass stays eligible in it.
        if (st.cs.repairflag == 1) break;
        if (st.cs.reselectflag == 1) {
          fired.clear();
          st.cs.reselectflag = 0;
          reselectcase(st);
          if (!st.cs.retrievedcase) {
            say(st, "Abandoning repairs!\n\n");
            return;
          }
          throw reselect_restart{};
        }
        fired.insert(rule.name);
      }
    }
    ++passes;
    if (st.cs.repairflag != 1 || passes > MAXREPAIRS) return;
  }
}

void preprocess(state& st) {
  if (st.kb.preprocessrules.empty()) return;
  caseinst& user = *st.cs.usercase;
  st.cs.workingcase = &user;
  say(st, "\n\n\nPRE-PROCESSING usercase...\n\n\n");
  applyrules(st, st.kb.preprocessrules);
  // Retrieval sees what the rules derived as problem values of the usercase.
  *chainend(user.problem) = std::move(user.solution);
  st.cs.workingcase = nullptr;
}

// One repair run, from the working case to its printout; a successful
// reselect leaves it by reselect_restart.
static void repairrun(state& st) {
  consultation& cs = st.cs;
  cs.reselectflag = 0;
  cs.workingcase = nullptr;
  cs.workingcopy = makeworkingcase(st, *cs.retrievedcase, cs.usercase->problem.get());
  cs.workingcase = cs.workingcopy.get();

  if (!cs.retrievedcase->localdefs.empty()) {
    say(st, "\n\nPlease enter additional information...\n\n");
    poolptr<fieldval> answers;
    if (cs.localanswers)
      answers = cs.localanswers(cs.retrievedcase->localdefs);
    else
      askfields(st, cs.retrievedcase->localdefs, &answers);
    *chainend(cs.workingcase->problem) = std::move(answers);
  }

  say(st, format("\n\n\nPERFORMING REPAIRS ON %s...\n\n\n", cs.retrievedcase->name.c_str()));
  if (!st.kb.repairrules.empty()) applyrules(st, st.kb.repairrules);
  if (cs.retrievedcase && !cs.retrievedcase->localrules.empty())
    applyrules(st, cs.retrievedcase->localrules);

  st.io.casestream = st.io.out;
  printcase(st, cs.workingcase);
}

void adaptcase(state& st) {
  for (;;) {
    try {
      repairrun(st);
      return;
    } catch (const reselect_restart&) {
      // Every candidate that causes a restart has left the candidate list,
      // so the restarts end.
    }
  }
}

}  // namespace veltran
