// The readers of answers that are not single lines: typed list values in a
// bracketed notation, and free-text descriptions. Both read character by
// character through st.io.curchar; the caller reads the first character
// (readchar) before calling them.
#pragma once

#include <memory>
#include <string>

#include "kb/state.h"

namespace veltran {

// Token codes of typed lists (those of the case-file lexer).
constexpr short LISTTOKEN_OPEN = 91;   // [
constexpr short LISTTOKEN_CLOSE = 93;  // ]
constexpr short LISTTOKEN_COMMA = 44;  // ,
constexpr short LISTTOKEN_MINUS = 45;  // -
constexpr short LISTTOKEN_SEMI = 59;   // ;
constexpr short LISTTOKEN_STRING = 257;
constexpr short LISTTOKEN_NUMBER = 258;
constexpr short LISTTOKEN_SYMBOL = 299;

// The current token of one typed-list answer.
struct listreader {
  state& st;
  std::string listtoken;
  short listtokencode = 0;

  explicit listreader(state& s) : st(s) {}
};

// Every function that returns bool returns false after an error: its message
// has been written and the rest of the input line discarded; the answer is
// abandoned and the caller asks for the field again. The end of standard
// input in the middle of an answer ends the program.

enum class listanswer { list, novalue, error };

// Reads a whole answer: a lone ";" (novalue) or a bracketed list and ";"
// (list, held in `items`; null for [ ]). The character after the ";" is
// left in curchar and goes no further.
listanswer readlistvalue(state& st, std::unique_ptr<listitem>& items);

// One bracketed list; the current token is its "[". Afterwards the current
// token is the one after its "]". `depth` counts the lists open around it.
bool readlist(listreader& r, poolptr<listitem>& items, int depth);

// The items up to, not including, the closing bracket.
bool readlistitems(listreader& r, poolptr<listitem>& items, int depth);

bool nextlisttoken(listreader& r);

// Fails unless the current token is that punctuation; does not advance.
bool expecttoken(listreader& r, short code);

// Reads a description up to its full stop; returns the stored words (the
// lower-cased words that are no stop words) in the order typed.
std::unique_ptr<listitem> readwords(state& st);

bool isstopword(const std::string& word);

}  // namespace veltran
