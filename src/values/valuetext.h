// The readers of typed values over text: a typed list in its bracketed
// notation, and a free-text description kept as its significant words.
// One set of rules for every place that reads them: the console reads them
// from its input stream (dialogue/listread.h), the engine from the strings
// of a JSON query (over textvalues, below).
//
// Both readers take their characters through a `valueinput`, whose
// look-ahead holds the first character of the value when a reader is
// called, and the character after the last one consumed when it returns.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kb/records.h"

namespace veltran {

// Where a reader of typed values takes its characters and leaves its
// messages.
class valueinput {
 public:
  virtual ~valueinput() = default;
  // The look-ahead character (EOF at the end of the input).
  virtual int current() const = 0;
  // Reads the next character into the look-ahead and returns it.
  virtual int advance() = 0;
  // A message for standard output: "newline character in string\n" (the
  // list is given up) and "\nWarning - word is too long\n\n" (reading goes
  // on).
  virtual void notice(const char* text) = 0;
  // A message for the error stream, after which the rest of the line is
  // discarded and the list given up: "Error - Syntax Error in list\n",
  // "Error - string is too long\n", "Error - symbol is too long\n".
  virtual void error(const char* text) = 0;
  // The input ended inside a value. The console ends the program here; when
  // this returns, a list is given up as after an error (without a message),
  // and a description ends as at a full stop.
  virtual void ended() = 0;
};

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
  valueinput& in;
  std::string listtoken;
  short listtokencode = 0;

  explicit listreader(valueinput& input) : in(input) {}
};

// Every function that returns bool returns false after an error: its
// message has been given to the input and the rest of the line discarded
// (not after a line end inside a string, which has been read already); the
// answer is abandoned.

enum class listanswer { list, novalue, error };

// Reads a whole answer: a lone ";" (novalue) or a bracketed list and ";"
// (list, held in `items`; null for [ ]). The character after the ";" is
// left in the look-ahead and goes no further.
listanswer readlistvalue(valueinput& in, std::unique_ptr<listitem>& items);

// One bracketed list; the current token is its "[". Afterwards the current
// token is the one after its "]". `depth` counts the lists open around it.
bool readlist(listreader& r, poolptr<listitem>& items, int depth);

// The items up to, not including, the closing bracket.
bool readlistitems(listreader& r, poolptr<listitem>& items, int depth);

bool nextlisttoken(listreader& r);

// Fails unless the current token is that punctuation; does not advance.
bool expecttoken(listreader& r, short code);

// What a full stop does in a description: the console's answer ends at its
// first full stop (the rest of that line is discarded); a program's text has
// an end of its own, and a full stop inside it separates words as a blank
// does.
enum class fullstop { ends, separates };

// Reads a description; returns the stored words (the lower-cased words that
// are no stop words, each at most 50 characters) in the order typed.
std::unique_ptr<listitem> readwords(valueinput& in, fullstop stop);

bool isstopword(const std::string& word);

// A valueinput over a text in memory; the look-ahead holds its first
// character from the start (it keeps a copy of the text). CR LF reads as a
// line end, as at the console. The first message given is kept; nothing is
// written anywhere.
class textvalues : public valueinput {
 public:
  explicit textvalues(std::string_view text);

  int current() const override { return current_; }
  int advance() override;
  void notice(const char* text) override { keep(text); }
  void error(const char* text) override { keep(text); }
  void ended() override { ended_ = true; }

  // The first message given, empty when none was.
  const std::string& message() const { return message_; }
  // Whether the text ended inside a value.
  bool endedinside() const { return ended_; }
  // The text from the look-ahead on.
  std::string_view rest() const;

 private:
  void keep(const char* text) {
    if (message_.empty()) message_ = text;
  }
  std::string text_;
  std::size_t next_ = 0;  // the place of the character after the look-ahead
  int current_;
  std::string message_;
  bool ended_ = false;
};

}  // namespace veltran
