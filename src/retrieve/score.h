// Similarity scoring and case selection.
//
// Scores and degrees are single precision: each field's degree is computed in
// double precision and rounded once to float, and a case's total adds those
// floats in float arithmetic, field by field in the usercase's order. Two
// cases whose fields score alike therefore tie exactly, and the earlier
// candidate wins.
#pragma once

#include <string>
#include <vector>

#include "kb/state.h"

namespace veltran {

// Degree of two different symbols of one abstraction, and of a symbol that
// names a usercase string field whose text is the other symbol.
constexpr float PARTIALMATCH = 0.75f;

// The best score that every candidate's score is compared with first.
constexpr float STARTSCORE = -1000000.0f;

// The candidate with the highest score against `user`; ties go to the
// earliest candidate. Returns null only when the candidate list is empty.
caseinst* selectbestcase(state& st, const caseinst& user);

// One field's share of a case's score.
struct fieldshare {
  interned name;
  float score = 0.0f;
};

// One candidate of a ranking: its score and each field's share of it, one
// entry per field name that took part in the comparison, in the usercase's
// order.
struct rankedcase {
  caseinst* stored = nullptr;
  float score = 0.0f;
  std::vector<fieldshare> fields;
};

// The best `top` candidates against `user` (at least one while there are
// candidates), best first. The first is the case that selectbestcase
// retrieves; the others follow by score, equal scores in candidate order.
// Scores are those of selectbestcase, to the bit. With `notes` false the
// notes on anonymous fields that scoring writes are left out.
std::vector<rankedcase> rankcandidates(state& st, const caseinst& user, std::size_t top,
                                       bool notes = true);

// Whether candidate a goes before candidate b in a ranking of `scores`: the
// higher score first, equal scores in candidate order, a score that is not
// a number last.
bool ranksbefore(const std::vector<float>& scores, std::size_t a, std::size_t b);

// Every candidate's score against `user`, in candidate order: the scores
// that selectbestcase and rankcandidates compare, to the bit.
std::vector<float> candidatescores(state& st, const caseinst& user, bool notes = true);

// The table that --explain shows after a retrieval by weights: the best
// candidates with their scores and each field's share.
void explainranking(state& st, const std::vector<rankedcase>& ranking);

// Candidates that --explain shows.
constexpr std::size_t EXPLAINED = 5;

// The weighted sum over the fields that the usercase and the stored case
// share; a usercase value of an anonymous field is held against the stored
// case's solution value of that name (with a note on standard output).
float casescore(state& st, const caseinst& stored, const caseinst& user);

// One field's score, chosen by the stored value's type. A usercase value of
// another type than the stored one (possible only for fields that no
// definition declares, set by pre-processing rules) scores 0.
float fieldscore(state& st, const fieldval& stored, const fieldval& user);

// The field's current weight, or 1 when the case definition lacks it.
float fieldweight(const state& st, const std::string& name);

// 1 when neither the case definition nor the case's local definitions
// declare the name.
int isanonymousfield(const state& st, const std::string& name, const caseinst& c);

// The first similarity range of the field that holds both numbers, or null.
const moddef* rangefor(const state& st, float a, float b, const std::string& name);

// 1 when one abstraction lists both symbols among its own members and
// neither symbol is itself an abstraction's name.
int sameabstraction(const state& st, const std::string& a, const std::string& b);

// Word-by-word score of a description against stored keywords. Items that
// are neither strings nor symbols count in the stored list's length but take
// no part in matching (nor in the joined words).
float keywordscore(state& st, const listitem* stored, const listitem* user);

int wordmatch(const std::string& a, const std::string& b);
std::string wordskeleton(const std::string& word);

// Unordered comparison: the contributions of A's items, divided by B's length.
float listscore(state& st, float weight, const listitem* a, const listitem* b);

// Ordered comparison: the matching leading part of A, divided by A's length.
float prefixscore(state& st, float weight, const listitem* a, const listitem* b);

// 1 when the usercase has a string value of the field named a whose text is b.
int usertextmatch(const state& st, const std::string& a, const std::string& b);

}  // namespace veltran
