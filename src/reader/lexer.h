// The tokens of the case-file language, read from the whole file held in
// memory.
#pragma once

#include <cstdint>
#include <string_view>

#include "kb/state.h"
#include "reader/casetext.h"

namespace veltran {

// Token codes. Single-character tokens are their own character code; the
// relational operators' codes are also the ones kept in testnode.relop.
namespace tok {
constexpr int END = 0;  // end of input
constexpr int STRING = 257;
constexpr int NUMBER = 258;
constexpr int NE = 259;  // !=
constexpr int LE = 260;  // <=
constexpr int GE = 261;  // >=
constexpr int IDENT = 299;
// Only while reading for `check`: the place of a lexical fault, already
// reported; no rule of the grammar accepts it.
constexpr int FAULT = 300;

constexpr int ABSTRACTION = 262;
constexpr int CASE = 263;
constexpr int CHANGE = 264;
constexpr int DEFINITION = 265;
constexpr int KWEND = 266;  // the keyword "end"
constexpr int EVALUATE = 267;
constexpr int EXTRACT = 268;
constexpr int FIELD = 269;
constexpr int FROM = 270;
constexpr int HD = 271;
constexpr int INDEX = 272;
constexpr int INSTANCE = 273;
constexpr int INTRODUCTION = 274;
constexpr int IS = 275;
constexpr int LIST = 276;
constexpr int LOCAL = 277;
constexpr int MODIFICATION = 278;
constexpr int KWNUMBER = 279;  // the keyword "number"
constexpr int OF = 280;
constexpr int ON = 281;
constexpr int PR = 282;
constexpr int PREPROCESS = 283;
constexpr int PROMPT = 284;
constexpr int RANGE = 285;
constexpr int REPAIR = 286;
constexpr int RESELECT = 287;
constexpr int RULE = 288;
constexpr int KWSTRING = 289;  // the keyword "string"
constexpr int SIMILAR = 290;
constexpr int SOLUTION = 291;
constexpr int THEN = 292;
constexpr int TL = 293;
constexpr int TO = 294;
constexpr int TYPE = 295;
constexpr int UNDEFINED = 296;
constexpr int WEIGHT = 297;
constexpr int WHEN = 298;
constexpr int OR = 301;
constexpr int AND = 302;
constexpr int NOT = 303;
}  // namespace tok

// The keyword's token code, or 0 when the word is no keyword (exact,
// case-sensitive comparison).
int keywordcode(std::string_view word);

struct token {
  int code = tok::END;
  // A view into the file's text: the token's characters (a STRING's without
  // its quotes); empty at the end of the text, where it begins.
  std::string_view text;
  float number = 0.0f;  // NUMBER
};

// Where the token begins in the file's text.
inline const char* tokenstart(const token& t) {
  return t.code == tok::STRING ? t.text.data() - 1 : t.text.data();
}

// Reads tokens from the case file's text. The text must outlive the lexer
// and the tokens it hands out. Lexical faults end the program through the
// reading error report. With a `source` (whose view is the text), the lexer
// gives back the pages well behind the token it reads: only the last token
// and those after it are ever looked at again.
class readtrace;

class lexer {
 public:
  lexer(state& st, std::string_view text, casetext* source = nullptr);

  // Reading for `check`: a lexical fault is written to the trace and read as
  // a FAULT token, and reading goes on after it.
  void tracefaults(readtrace* trace) { trace_ = trace; }

  // Reading for `check`, at the start of the text: a UTF-8 byte-order mark
  // there is reported once, as what it is, and read past.
  void byteordermark();

  // The next token; END at the end of the text, and again on every later call.
  token next() {
    token t;
    read(t);
    return t;
  }

  // The same, written over `t` (the parser's look-ahead) without a copy.
  void read(token& t);

  // The line on which the last token returned stands (1 for the first line):
  // the newlines skipped before it, plus 1.
  long lineno() const { return static_cast<std::int32_t>(lines_); }

 private:
  [[noreturn]] void fail(const char* message) const;
  // A lexical fault at `at`: ends the program, or, reading for `check`,
  // is traced and turns the token into FAULT; reading goes on at `resume`.
  void fault(token& t, const char* message, const char* at, const char* resume);
  void discardbehind(const char* p);

  state& st_;
  const char* p_;  // the look-ahead character
  const char* end_;
  casetext* source_;
  const char* nextdiscard_;  // discards behind the first token beyond this place
  readtrace* trace_ = nullptr;
  std::uint32_t lines_ = 1;  // wraps as the 32-bit counter it stands for
};

}  // namespace veltran
