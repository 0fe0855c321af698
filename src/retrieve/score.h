// Similarity scoring and case selection.
#pragma once

#include <string>

#include "kb/state.h"

namespace veltran {

// The candidate with the highest score against `user`; ties go to the
// earliest candidate. The candidate list is not empty.
caseinst* selectbestcase(state& st, const caseinst& user);

float casescore(state& st, const caseinst& stored, const caseinst& user);
float fieldweight(const state& st, const std::string& name);
int isanonymousfield(const state& st, const std::string& name, const caseinst& c);
int sameabstraction(const state& st, const std::string& a, const std::string& b);
int wordmatch(const std::string& a, const std::string& b);
std::string wordskeleton(const std::string& word);
float listscore(state& st, float weight, const listitem* a, const listitem* b);
float prefixscore(state& st, float weight, const listitem* a, const listitem* b);
int usertextmatch(const state& st, const std::string& a, const std::string& b);

}  // namespace veltran
