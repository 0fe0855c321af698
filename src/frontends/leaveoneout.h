// Leave-one-out over the casebase: each stored case that holds a value of
// the target field is in turn the problem of a consultation from which it is
// itself excluded, and the case retrieved (or adapted) predicts the target.
#pragma once

#include <string>
#include <vector>

#include "kb/state.h"

namespace veltran::evaluation {

// A value of the target field as it is compared and shown. `label` is the
// value in case-file syntax (a symbol bare, a string quoted, a number as the
// printer writes it, a list in brackets), so that two values are the same
// exactly when their types and labels are. type 0: no value.
struct targetvalue {
  short type = 0;
  std::string label;
  double number = 0.0;  // NUMBERTYPE: the stored single-precision number

  bool present() const { return type != 0; }
  friend bool operator==(const targetvalue& a, const targetvalue& b) {
    return a.type == b.type && a.label == b.label;
  }
};

enum class outcome {
  answered,     // a case was retrieved (and adapted)
  nocandidate,  // no other case satisfies the constraints
  failed,       // a rule fault ended the consultation
};

struct queryresult {
  outcome status = outcome::answered;
  std::string query;      // the query case's name
  targetvalue actual;     // the query case's value of the target
  std::string retrieved;  // the retrieved (with adaptation: the adapted) case's name
  targetvalue predicted;  // its value of the target; type 0 when it lacks one
  float score = 0.0f;     // the score by which a case was retrieved (before any reselect)
  std::string message;    // failed: the fault's message, without its line end
};

// The value of the field as rules read it: the solution values first, then
// the problem values.
targetvalue valueof(state& st, const caseinst& c, const std::string& field);

// Whether some stored case has a solution value of the field.
bool issolutionfield(const state& st, const std::string& field);

// Loads the casefile as the shell does, without its messages, for queries
// on the target field. Returns 0, or 2 after saying on standard error, each
// line led by `command` (as "veltran evaluate"), that the casefile holds no
// cases or that no case has a solution value of the target.
int loadfortarget(state& st, const std::string& command, const std::string& file,
                  const std::string& target);

// The cases that hold a value of the field, in casebase order: the queries.
std::vector<const caseinst*> querycases(const state& st, const std::string& field);

// `count` of the queries, spread evenly over them in their order: the one at
// each multiple of size/count (all of them when count is 0 or not below the
// size).
std::vector<const caseinst*> sample(const std::vector<const caseinst*>& queries, std::size_t count);

// One query, through the consultation core: the usercase made of the case's
// values of the case definition's fields, pre-processing, constraints as
// menu choice 1 takes them, the candidates without the query case, the best
// by score and, with `adapt`, the repair cycle with the retrieved case's
// local fields left unanswered. The state is the caller's own (one per
// thread); the consultation leaves nothing behind in it.
queryresult runquery(state& st, const caseinst& query, const std::string& field, bool adapt);

// The same query on any knowledge base of the same definitions (the query
// case may belong to another one), with `exclude` (null: none) left out of
// the candidates instead of the query case.
queryresult runquery(state& st, const caseinst& query, const caseinst* exclude,
                     const std::string& field, bool adapt);

}  // namespace veltran::evaluation
