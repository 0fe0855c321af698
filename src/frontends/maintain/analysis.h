// What a casebase's own queries say about its cases: each stored case that
// holds the target is a query, as leave-one-out makes it (the usercase of its
// problem values, pre-processing, index constraints, itself no candidate),
// and every candidate's score is looked at, not only the best one's.
//
// A candidate answers a query rightly when its value of the target is the
// query's (for a number target: within the tolerance of it). Its
// reachability set holds the candidates that rank before the first one
// that answers it wrongly, in the order of the shell's ranking (score, then
// candidate order); the first of them is the case retrieved, so the query
// is answered rightly exactly when the set is not empty. A case's coverage
// is the queries in whose reachability set it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frontends/leaveoneout.h"
#include "frontends/progress.h"
#include "frontends/report.h"
#include "kb/state.h"

namespace veltran::maintenance {

using caseno = std::uint32_t;  // a case's place in the casebase

struct settings {
  std::string target;
  double near = 0.98;      // near duplicates: the share of its own score
  double tolerance = -1;   // number targets; below 0: the leave-one-out MAE
  unsigned threads = 1;
  bool rankings = false;   // keep each query's ranking (for a reduction)
  // How deep those rankings are kept, at least (0: rankdepth of the
  // casebase's size); the results do not depend on it, only the work.
  std::size_t depth = 0;
};

// One stored case as a query.
struct queryfacts {
  bool query = false;  // it holds a value of the target
  evaluation::outcome status = evaluation::outcome::nocandidate;
  std::string message;     // failed: the fault
  std::int64_t retrieved = -1;
  float score = 0.0f;      // the retrieved case's
  float selfscore = 0.0f;  // its own stored case's score against its usercase
  std::vector<caseno> reach;  // ranking order
  // The candidates scoring at least `near` of the self score, with their
  // scores, by case number.
  std::vector<std::pair<caseno, float>> near;
  // With `rankings`: the candidates best first, at most RANKED of them
  // unless `complete`.
  std::vector<caseno> ranking;
  bool complete = true;
};

constexpr std::size_t RANKED = 64;

struct analysis {
  settings set;
  bool numeric = false;
  double tolerance = 0.0;  // in force (number targets)
  std::vector<evaluation::targetvalue> values;  // each case's value of the target
  std::vector<queryfacts> queries;              // one per case
  evaluation::summary loo;                      // as `evaluate` gives it
  std::size_t depth = RANKED;                   // of the rankings kept, in force
  std::unordered_map<const caseinst*, caseno> number;  // each case's place
};

// Runs every query, on up to set.threads threads; nothing depends on how
// many. A number target without a tolerance of its own takes the
// leave-one-out MAE, which a first run of the queries finds. With
// `progress`, a bar on the error stream shows how far they are.
analysis analyse(state& st, const settings& set, bool progress);

using evaluation::eachquery;

// Whether case c's value answers query q rightly.
bool right(const analysis& a, caseno q, caseno c);

// How far case c's value is from query q's: 0 or 1 for a symbol or string
// target; the absolute difference for a number target (no number: 1e300).
double loss(const analysis& a, caseno q, caseno c);

// The ranking of query q among the cases for which `alive` holds, from
// `from` on: the first such case, or -1 when none is left. A ranking kept
// in part is made deeper as needed (four times as deep each time), by scoring
// the query once more.
std::int64_t firstalive(state& st, analysis& a, caseno q, const std::vector<char>& alive,
                        std::size_t* from = nullptr);

// How deep the rankings for a reduction are kept for a casebase of n cases:
// whole while all of them take little room, else RANKED at least.
std::size_t rankdepth(std::size_t n);

// Where the next case for which `alive` holds stands in the ranking kept of
// query q, from `from` on (which it moves there): the case, -1 when the
// ranking is whole and has none, or RUNSOUT when the ranking kept ends
// first. Nothing is scored; safe beside other queries' work.
constexpr std::int64_t RUNSOUT = -2;
std::int64_t scanalive(const analysis& a, caseno q, const std::vector<char>& alive,
                       std::size_t& from);

// Query q scored once more, its ranking kept to at most `depth` cases of
// those for which `alive` holds, and `also` (a case of the casebase, or
// any larger number for none); the others are left out, so this is only
// for a caller whose alive cases never come back. The order is the
// ranking's. May run beside other queries on states of their own.
void aliveranking(state& own, analysis& a, caseno q, const std::vector<char>& alive, caseno also,
                  std::size_t depth);

// Query q scored once more, for a caller whose kept cases only grow: the
// first case of its whole ranking for which `kept` holds (-1: none), and
// the cases numbered from `low` to below `high` that are not kept and rank
// before it, in ranking order (those of them kept later are the only ones
// that can come before it). Nothing of the query is changed; may run beside
// other queries on states of their own.
struct bestkept {
  std::int64_t first = -1;
  std::vector<caseno> before;
};
bestkept firstkept(state& own, const analysis& a, caseno q, const std::vector<char>& kept,
                   caseno low, caseno high);

struct nearpair {
  caseno a = 0, b = 0;
  double ab = 0, ba = 0;  // a's query's score of b over its self score, and the reverse
};

struct misleader {
  caseno c = 0;
  std::size_t retrievals = 0, wrong = 0;
};

struct findings {
  std::vector<std::pair<caseno, caseno>> duplicates;  // (the case, the earlier one kept)
  std::vector<std::vector<caseno>> conflicts;         // groups in file order
  std::vector<nearpair> nearduplicates;
  std::vector<misleader> misleading;  // most wrong first
  // Competence, one entry per case.
  std::vector<std::size_t> coverage, retrievals;
  std::vector<char> pivotal, auxiliary;
  std::vector<std::int64_t> pivotalfor;    // a query it alone answers rightly
  std::vector<std::int64_t> auxiliaryto;   // a case whose coverage holds all of its own
  std::size_t pivotals = 0, auxiliaries = 0, neverretrieved = 0;
  std::size_t groups = 0;
  std::vector<caseno> largest, smallest;  // competence groups, in casebase order
  std::size_t largestcovers = 0, smallestcovers = 0;
};

findings find(state& st, const analysis& a);

// The number of different cases that a finding names.
std::size_t named(const findings& f, const std::string& finding);

}  // namespace veltran::maintenance
