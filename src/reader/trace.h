// What the reader keeps while it reads a case file for `check`, and only
// then: where the tokens of the records it builds stand, the lexical and
// syntax faults it met and went past, and what the text it skipped to get
// past them would have defined. The shell's own reading keeps none of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace veltran {

struct readfault {
  std::uint32_t offset = 0;  // byte offset of the offending token in the text
  std::string text;          // the message, without a leading "Error - "
};

class readtrace {
 public:
  explicit readtrace(std::string_view whole) : text(whole) {}

  // The whole text; every offset counts bytes from its start.
  std::string_view text;

  // Byte offsets of tokens, in the order in which the reader meets them while
  // it builds the records that it keeps (a record dropped by a recovery takes
  // its offsets with it). Per record, in this order:
  //   field definition: its name, then each enumeration symbol;
  //   index entry: the field's name;
  //   abstraction: its name, then each symbol; similarity range: the field;
  //   rule: its name, then the marks of each test of its condition from left
  //     to right, then the marks of each action;
  //   test: `F is V`: F and V (V may be "undefined"); on a list access: the
  //     innermost field, then V or the field names of the right expression;
  //     a comparison: the field names of both expressions, left to right;
  //   action: `change F to V`: F, V; `change F extract A from L`: F, A, L;
  //     `change weight of F to N`: F, N; `evaluate F to E`: F, then the
  //     field names of E; on a list access: the innermost field, then V or the
  //     field names of E; `repair`, `reselect`, `pr`: the keyword;
  //   case: its name, then each problem value (its field, its value), its
  //     local field definitions, each solution value, its local rules.
  std::vector<std::uint32_t> marks;

  std::vector<readfault> faults;

  // Cases (by their place in the casebase) that lost some of their problem
  // part to a recovery, and names whose definitions were lost in the same way: faults
  // that only the lost text would have prevented are not reported.
  std::vector<std::size_t> damagedcases;
  std::unordered_set<std::string> lostfields;
  std::unordered_set<std::string> lostabstractions;

  std::uint32_t offset(const char* p) const { return static_cast<std::uint32_t>(p - text.data()); }
  void fault(const char* at, std::string message) {
    faults.push_back({offset(at), std::move(message)});
  }
};

}  // namespace veltran
