// One whole consultation without a console: the core that the console's
// dialogue shares with the front ends for programs (retrieve, evaluate,
// serve). The usercase comes ready made, answers to local fields come from
// a function, and what the consultation prints goes into strings.
//
// Threads: any number of threads may each run consultations in a state of
// their own (state(const knowledgebase&, ...)) over one loaded knowledge
// base, which a consultation only reads. Open a transientinterns scope
// around the making of the usercase, the consultation and the reading of
// its result, so that the texts of a query are forgotten afterwards; the
// result's cases are valid only inside it (makepermanent keeps a case).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kb/state.h"
#include "retrieve/score.h"

namespace veltran::engine {

struct consultoptions {
  // Index constraints in the order typed at menu choice 2; without them
  // they come from the usercase's indexed values, as at menu choice 1.
  std::optional<std::vector<indexconstraint>> constraints;
  std::size_t top = 5;                // entries of the ranking (at least 1 is made)
  bool adapt = true;                  // run the repair cycle on the retrieved case
  const caseinst* exclude = nullptr;  // a stored case left out of the candidates
  // The answer to one local field of the retrieved case, asked in every
  // repair run; null (or no function): the field is left unanswered, as
  // RETURN leaves it (a local list field named keywords gets the empty
  // list, as the console's description prompt always gives one). An error
  // set by the function ends the consultation with that error.
  std::function<std::unique_ptr<fieldval>(const fielddef&, std::string& error)> answer;
};

struct consultresult {
  // Empty when the consultation ran to its end; otherwise why it could not
  // (a rule fault that would end the shell: its message without line ends).
  std::string error;
  bool nocandidate = false;                 // the error is that no case could be a candidate
                                            // (no constraint, or none met), not a fault
  std::size_t candidates = 0;               // before any reselect
  std::vector<rankedcase> ranking;          // best first; the first is the case retrieved
  const caseinst* retrieved = nullptr;      // the first case retrieved
  const caseinst* last = nullptr;           // the case retrieved when the repairs ended (null
                                            // after a failed reselect)
  std::vector<const caseinst*> reselected;  // every case a reselect dropped, in order
  std::vector<std::string> asked;           // every local field asked, over every repair run
  std::unique_ptr<caseinst> adapted;        // the working case after the repairs (adapt only)
  std::string printed;                      // what `pr` actions printed, pre-processing included

  // The adapted case, or without adaptation the retrieved one.
  const caseinst* finalcase() const { return adapted ? adapted.get() : retrieved; }
};

// Runs a consultation on the usercase: pre-processing, index constraints,
// candidates, ranking, retrieval by score and, if asked, the repair cycle.
// Nothing is read from or written to the state's console; the knowledge
// base is not changed; weights changed by rules are reset afterwards.
consultresult consult(state& st, std::unique_ptr<caseinst> usercase, const consultoptions& options);

// Every candidate of a consultation on the usercase with its score, for
// programs that look at more than the case retrieved: pre-processing, index
// constraints from the usercase (as at menu choice 1), the candidates
// without `exclude`, and each one's score, in candidate order. No case is
// retrieved or adapted; nothing is printed.
struct scoredcandidates {
  std::string error;         // as in consultresult
  bool nocandidate = false;  // as in consultresult
  std::vector<const caseinst*> cases;  // candidate order: ties go to the earlier
  std::vector<float> scores;           // cases[i]'s score
  float selfscore = 0.0f;  // the score of `self` (when given) against the pre-processed usercase
};
scoredcandidates scorecandidates(state& st, std::unique_ptr<caseinst> usercase,
                                 const caseinst* exclude, const caseinst* self = nullptr);

// The candidate that the shell retrieves among scores in candidate order:
// the first of the highest score (the first when none is above the start
// score of selection).
std::size_t bestcandidate(const std::vector<float>& scores);

// A usercase made of a stored case's problem values, as the console would
// build it from the same answers: one value per field of the case
// definition, in its order, the first of that name; fields named in `omit`
// are left without a value. A list field named keywords gets the empty list
// when it has no value.
std::unique_ptr<caseinst> usercasefrom(const state& st, const caseinst& stored,
                                       const std::vector<std::string>& omit = {});

}  // namespace veltran::engine
