#include "engine/consult.h"

#include <algorithm>
#include <exception>
#include <sstream>
#include <utility>

#include "adapt/adapt.h"
#include "adapt/repair.h"
#include "kb/chains.h"
#include "retain/update.h"
#include "retrieve/retrieve.h"

namespace veltran::engine {

namespace {

// The message of a fault, without the line ends around it.
std::string faultmessage(const std::string& text) {
  const std::size_t first = text.find_first_not_of('\n');
  // The substitute text matters because consult takes an empty error for success.
  if (first == std::string::npos) return "the consultation ended without a message";
  const std::size_t last = text.find_last_not_of('\n');
  return text.substr(first, last - first + 1);
}

// Points the console at strings for the length of one consultation.
class capture {
 public:
  // The console is copied before it is redirected. The body runs once the string streams below
  // exist, so their addresses can be handed out.
  explicit capture(state& st) : st_(st), saved_(st.io) {
    st.io.in = &in_;
    st.io.out = &out_;
    st.io.err = &err_;
    st.io.casestream = &out_;
    st.io.printed = &printed_;
    st.io.listexpansion = 0;
    st.io.curchar = 0;
  }
  // Restores the whole console, flags and current character included, also when an exception
  // leaves the block.
  ~capture() { st_.io = saved_; }
  capture(const capture&) = delete;
  capture& operator=(const capture&) = delete;

  std::string errors() const { return err_.str(); }
  std::string printed() const { return printed_.str(); }

 private:
  state& st_;
  console saved_;
  std::istringstream in_;  // empty: a consultation that asks the console meets its end
  std::ostringstream out_;
  std::ostringstream err_;
  std::ostringstream printed_;
};

void run(state& st, std::unique_ptr<caseinst> usercase, const consultoptions& options,
         consultresult& result) {
  consultation& cs = st.cs;
  cs.usercase = std::move(usercase);
  preprocess(st);

  std::vector<indexconstraint> constraints;
  if (options.constraints) {
    // Typed constraints are taken last one first, as askconstraints hands
    // them out.
    constraints.assign(options.constraints->rbegin(), options.constraints->rend());
  } else {
    constraints = constraintsfromusercase(st);
  }
  if (constraints.empty()) {
    result.error = "No index constraint: the problem gives no value of an indexed field";
    result.nocandidate = true;
    return;
  }
  findcandidates(st, constraints);
  if (options.exclude) {
    // The candidates' rows go with them, place for place.
    const auto at = std::find(cs.candidates.begin(), cs.candidates.end(), options.exclude);
    if (at != cs.candidates.end()) {
      const auto place = at - cs.candidates.begin();
      if (cs.candidaterows.size() == cs.candidates.size())
        cs.candidaterows.erase(cs.candidaterows.begin() + place);
      else
        cs.candidaterows.clear();
      cs.candidates.erase(at);
    }
  }
  if (cs.candidates.empty()) {
    result.error = "No cases matched all index constraints";
    result.nocandidate = true;
    return;
  }
  result.candidates = cs.candidates.size();
  result.ranking = rankcandidates(st, *cs.usercase, std::max<std::size_t>(options.top, 1));
  cs.retrievedcase = result.ranking.front().stored;
  result.retrieved = result.last = cs.retrievedcase;
  if (!options.adapt) return;

  std::string answererror;
  cs.localanswers = [&](const std::vector<fielddef>& defs) {
    poolptr<fieldval> answers;
    poolptr<fieldval>* place = &answers;
    for (const fielddef& d : defs) {
      result.asked.push_back(d.name);
      std::unique_ptr<fieldval> v;
      if (options.answer) v = options.answer(d, answererror);
      if (!answererror.empty()) fatal(st, answererror);
      // The console's description prompt always gives a list.
      if (!v && d.type == LISTTYPE && d.name == "keywords") v = newlistval("keywords", nullptr);
      if (!v) continue;
      *place = std::move(v);
      place = &(*place)->next;
    }
    return answers;
  };
  adaptcase(st);
  result.last = cs.retrievedcase;
  result.adapted = std::move(cs.workingcopy);
}

}  // namespace

consultresult consult(state& st, std::unique_ptr<caseinst> usercase,
                      const consultoptions& options) {
  consultresult result;
  // The candidates' room is kept from one consultation to the next, so that
  // a large list does not take fresh pages each time.
  std::vector<caseinst*> candidates = std::move(st.cs.candidates);
  std::vector<std::uint32_t> rows = std::move(st.cs.candidaterows);
  st.cs = consultation{};
  candidates.clear();
  rows.clear();
  st.cs.candidates = std::move(candidates);
  st.cs.candidaterows = std::move(rows);
  {
    capture io(st);
    try {
      run(st, std::move(usercase), options, result);
    } catch (const exit_request&) {
      result.error = faultmessage(io.errors());
    }
    result.printed = io.printed();
  }
  if (!result.error.empty()) {
    result.ranking.clear();
    result.adapted.reset();
  }
  result.reselected = st.cs.reselected;
  candidates = std::move(st.cs.candidates);
  rows = std::move(st.cs.candidaterows);
  st.cs = consultation{};  // weights changed by rules go with it
  candidates.clear();
  rows.clear();
  st.cs.candidates = std::move(candidates);
  st.cs.candidaterows = std::move(rows);
  return result;
}

scoredcandidates scorecandidates(state& st, std::unique_ptr<caseinst> usercase,
                                 const caseinst* exclude, const caseinst* self) {
  scoredcandidates result;
  st.cs = consultation{};
  {
    capture io(st);
    try {
      consultation& cs = st.cs;
      cs.usercase = std::move(usercase);
      preprocess(st);
      const std::vector<indexconstraint> constraints = constraintsfromusercase(st);
      if (constraints.empty()) {
        result.error = "No index constraint: the problem gives no value of an indexed field";
        result.nocandidate = true;
      } else {
        findcandidates(st, constraints);
        if (exclude) std::erase(cs.candidates, exclude);
        if (cs.candidates.empty()) {
          result.error = "No cases matched all index constraints";
          result.nocandidate = true;
        } else {
          result.scores = candidatescores(st, *cs.usercase, false);
          result.cases.assign(cs.candidates.begin(), cs.candidates.end());
        }
      }
      if (self) result.selfscore = casescore(st, *self, *cs.usercase);
    } catch (const exit_request&) {
      result.error = faultmessage(io.errors());
      result.nocandidate = false;
      result.cases.clear();
      result.scores.clear();
    }
  }
  st.cs = consultation{};
  return result;
}

std::size_t bestcandidate(const std::vector<float>& scores) {
  float best = STARTSCORE;
  std::size_t at = 0;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (scores[i] > best) {
      best = scores[i];
      at = i;
    }
  }
  return at;
}

std::unique_ptr<caseinst> usercasefrom(const state& st, const caseinst& stored,
                                       const std::vector<std::string>& omit) {
  std::unique_ptr<caseinst> user = newcaseinst("usercase");
  poolptr<fieldval>* place = &user->problem;
  for (const fielddef& d : st.kb.casedef) {
    std::unique_ptr<fieldval> v;
    if (std::find(omit.begin(), omit.end(), d.name) == omit.end()) {
      const fieldval* s = findfieldval(d.name, stored.problem.get());
      if (s && s->type() == d.type) {
        v = std::make_unique<fieldval>();
        v->name = s->name;
        v->setscalar(*s);
        if (s->type() == LISTTYPE) v->setlist(copyitems(s->list()));
      }
    }
    if (!v && d.type == LISTTYPE && d.name == "keywords") v = newlistval("keywords", nullptr);
    if (!v) continue;
    *place = std::move(v);
    place = &(*place)->next;
  }
  return user;
}

}  // namespace veltran::engine
