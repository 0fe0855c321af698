// The words that Tab completes at a terminal, by prompt, and the edit that a
// press of Tab makes to the text before the cursor. Everything here is plain
// data: the line editor applies it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kb/state.h"

namespace veltran {

// A word that Tab completes, and the text that a unique match puts in its
// place (empty: the word itself). An enumeration menu answers with numbers,
// so its symbols complete to their positions.
struct completion {
  std::string word;
  std::string replacement;
};

// At an enumeration menu: each symbol of the field, completed to its number.
std::vector<completion> choicewords(const fielddef& field);

// At "Enter an index fieldname": the indexed field names.
std::vector<completion> indexfieldwords(const state& st);

// At the value of an index constraint: the field's symbols, and the
// abstractions that hold one of them (directly or through another such
// abstraction), in definition order.
std::vector<completion> indexvaluewords(const state& st, const std::string& fieldname);

// Inside a typed list: the symbols that the stored cases give this field's
// lists (nested lists included), the abstraction names and their members.
std::vector<completion> listwords(const state& st, const std::string& fieldname);

// "yes" and "no".
std::vector<completion> yesnowords();

// The browser's letters: S, B, and N when there is a next case.
std::vector<completion> browsewords(bool hasnext);

// What a press of Tab does: erase the last `erase` characters before the
// cursor and insert `insert`; when several words remain and nothing can be
// added, `choices` lists them (shown below the line). Nothing at all to do
// leaves every part empty.
struct completionedit {
  std::size_t erase = 0;
  std::string insert;
  std::vector<std::string> choices;
};

// The word being completed is the run of characters before the cursor back
// to a blank, a tab or one of [ ] ' , ; (so a list item completes in the
// middle of a list). Matches keep the order of `words`, doubles dropped.
completionedit completeword(std::string_view beforecursor, const std::vector<completion>& words);

}  // namespace veltran
