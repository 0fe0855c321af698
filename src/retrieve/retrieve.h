// Retrieval: index constraints, candidate lists and the case browser.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "kb/state.h"

namespace veltran {

// Capacities of the answer buffers of retrieval, terminator included.
constexpr std::size_t INDEXBUF = 52;
constexpr std::size_t BROWSEBUF = 10;

// flag 1: constraints from the usercase; 0: typed by the user. Sets
// st.cs.candidates and st.cs.retrievedcase.
void retrievecase(state& st, int flag);

// One constraint per index definition, in index order, for each index whose
// field has a symbol value in the usercase. A field without a value, or with
// a value of another type (only pre-processing rules can cause either), gives
// no constraint; with no constraint at all nothing matches and the user is
// asked to type constraints.
std::vector<indexconstraint> constraintsfromusercase(const state& st);

// Asks until at least one constraint is given; the last one typed comes first.
std::vector<indexconstraint> askconstraints(state& st);

// 1 when the value is an abstraction's name or a symbol of the field;
// otherwise says why on standard output and gives 0.
int checkconstraintvalue(state& st, const std::string& name, const std::string& value);

// The cases that satisfy every constraint, in the order of the first
// constraint's cases, into st.cs.candidates (empty when there are no
// constraints).
void findcandidates(state& st, const std::vector<indexconstraint>& constraints);

// The cases of a constraint as a run of whole index entries, each in its
// own order or reversed: the same cases in the same order as the list that
// constraintcases makes, without a copy of each case.
struct indexset {
  struct segment {
    const indexnode* node;
    bool reversed;
  };
  std::vector<segment> segments;
  // mergecases: the entries of `other` that this lacks, reversed, in front.
  void merge(const indexset& other);
};

indexset constraintset(state& st, const indexconstraint& constraint);

// A case pointer list, in list order, with a set of its cases for identity
// lookups. `members` is either the set of all of `cases` or empty until a
// lookup needs it.
struct caselist {
  std::deque<caseinst*> cases;
  std::unordered_set<const caseinst*> members;
};

// The cases of the constraint's index entry followed, for an abstraction, by
// the cases of its members (members that are abstractions in turn). Each
// abstraction is expanded at most once per call, so abstractions that lead
// back to themselves end; without such a cycle the order is the same as that
// of expanding every occurrence.
caselist constraintcases(state& st, const indexconstraint& constraint);

// Puts each case of `other` that `list` lacks at the front of `list`, in the
// order met, so that the cases gained stand in reverse order.
void mergecases(caselist& list, const std::deque<caseinst*>& other);

// Removes the candidate at that position.
void deletecaseptr(state& st, std::size_t position);

// Shows the candidates from `first` on, one at a time; the selected case, or
// null when the user went back from the first one shown.
caseinst* browsecases(state& st, std::size_t first);

}  // namespace veltran
