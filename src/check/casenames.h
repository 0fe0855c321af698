// Case names that a casebase holds more than once, found in one pass over
// hashes of the names, side by side on a large casebase.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "kb/records.h"

namespace veltran {

// The most cases that namesakesof takes: a place and a tag of its hash share
// 32 bits.
constexpr std::size_t MOSTNAMED = 0xA0000000u;

// Every case whose name an earlier case has, as (its place, the place of
// the first case of that name), in no particular order. The names' hashes
// are worked out in runs side by side; then each thread looks for namesakes
// among the cases whose hashes fall in its share of the hash values
// (namesakes have equal hashes, so they meet in one share), in casebase
// order, so that the case a namesake meets is the first of its name. Hashes
// take 4 bytes a case, and the tables about 6.
std::vector<std::pair<std::size_t, std::size_t>> namesakesof(
    const std::deque<std::unique_ptr<caseinst>>& cases, unsigned threads);

}  // namespace veltran
