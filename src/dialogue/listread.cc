/*
 * Turns typed characters into chains of listitem, with one character of lookahead kept in
 * st.io.curchar. For lists, nextlisttoken fills the token of a listreader, and readlist and
 * readlistitems call each other to follow nested brackets; readlistvalue drives them and hands
 * over a chain only when the whole answer was good. A false return travels straight up, since the
 * message is already written where the fault was found. Descriptions skip the tokens: readwords
 * splits the characters into words itself.
 */
#include "dialogue/listread.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>
#include <string_view>

#include "dialogue/input.h"

namespace veltran {

namespace {

// Longest token text a typed list holds.
constexpr std::size_t MAXTOKEN = 50;

bool isletter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isdigitchar(int c) { return c >= '0' && c <= '9'; }

// The rest of the line is given up; its line end is consumed with it, so the
// next prompt reads a fresh line. Input that ends without a line end ends the
// line as well: the next read then meets the end of input.
void discardline(state& st) {
  while (st.io.curchar != '\n' && st.io.curchar != EOF) readchar(st);
}

// Pending output is flushed first so that the prompt appears before the message, which goes to
// another stream. The constant false lets a caller report and give up in one return statement.
bool listerror(state& st, const char* message) {
  st.io.out->flush();
  *st.io.err << message;
  discardline(st);
  return false;
}

bool syntaxerror(state& st) { return listerror(st, "Error - Syntax Error in list\n"); }

}  // namespace

// Since c refers to st.io.curchar, each readchar changes the character tested here. On success
// curchar is the first character after the token, where the next call goes on.
bool nextlisttoken(listreader& r) {
  state& st = r.st;
  int& c = st.io.curchar;
  for (;;) {
    if (c == EOF) endofinput(st);
    if (c != ' ' && c != '\t' && c != '\n') break;
    readchar(st);
  }
  r.listtoken.clear();
  switch (c) {
    case '[':
    case ']':
    case ',':
    case '-':
    case ';':
      r.listtoken.push_back(static_cast<char>(c));
      // Punctuation uses its own character code as token code, so '[' gives 91, which is
      // LISTTOKEN_OPEN.
      r.listtokencode = static_cast<short>(c);
      readchar(st);
      return true;
    default:
      break;
  }
  if (c == '\'') {
    readchar(st);
    while (c != '\'') {
      if (c == EOF) endofinput(st);
      if (c == '\n') {
        // The line end has been read already: the next answer starts on the
        // following line without anything being discarded.
        say(st, "newline character in string\n");
        return false;
      }
      r.listtoken.push_back(static_cast<char>(c));
      readchar(st);
      // The test follows the store, so the fiftieth character ends the string with an error even
      // when the closing quote comes next; 49 characters pass.
      if (r.listtoken.size() == MAXTOKEN) return listerror(st, "Error - string is too long\n");
    }
    readchar(st);
    r.listtokencode = LISTTOKEN_STRING;
    return true;
  }
  if (isdigitchar(c)) {
    // A number longer than the token buffer is refused rather than cut, so
    // that no answer is silently changed into another number.
    auto store = [&]() {
      if (r.listtoken.size() == MAXTOKEN) return false;
      r.listtoken.push_back(static_cast<char>(c));
      readchar(st);
      return true;
    };
    while (isdigitchar(c)) {
      if (!store()) return syntaxerror(st);
    }
    // Digits must come before the point, but none need follow it: "3." is a number, while ".5"
    // ends in the syntax error below.
    if (c == '.') {
      if (!store()) return syntaxerror(st);
      while (isdigitchar(c)) {
        if (!store()) return syntaxerror(st);
      }
    }
    r.listtokencode = LISTTOKEN_NUMBER;
    return true;
  }
  if (isletter(c)) {
    while (isletter(c) || isdigitchar(c) || c == '_') {
      // Tested before storing, so a symbol of 50 characters passes and the fifty-first is refused.
      if (r.listtoken.size() == MAXTOKEN) return listerror(st, "Error - symbol is too long\n");
      r.listtoken.push_back(static_cast<char>(c));
      readchar(st);
    }
    r.listtokencode = LISTTOKEN_SYMBOL;
    return true;
  }
  return syntaxerror(st);
}

bool expecttoken(listreader& r, short code) {
  if (r.listtokencode != code) return syntaxerror(r.st);
  return true;
}

bool readlist(listreader& r, poolptr<listitem>& items, int depth) {
  if (!expecttoken(r, LISTTOKEN_OPEN) || !nextlisttoken(r)) return false;
  if (!readlistitems(r, items, depth)) return false;
  // The token after "]" is read here, so an enclosing list finds its next item ready, and the
  // outermost list its ";".
  return expecttoken(r, LISTTOKEN_CLOSE) && nextlisttoken(r);
}

bool readlistitems(listreader& r, poolptr<listitem>& items, int depth) {
  // Points at the link that the next item fills: first the caller's head, then the next member of
  // the item just added. Items are thus appended in typed order without walking the chain.
  poolptr<listitem>* place = &items;
  for (;;) {
    switch (r.listtokencode) {
      case LISTTOKEN_CLOSE:
        return true;
      case LISTTOKEN_NUMBER:
        *place = newnumberitem(answerfloat(r.listtoken));
        if (!nextlisttoken(r)) return false;
        break;
      // The sign is a token of its own, so "- 5" gives -5 just as "-5" does, and "--5" is refused.
      case LISTTOKEN_MINUS:
        if (!nextlisttoken(r)) return false;
        if (r.listtokencode != LISTTOKEN_NUMBER) return syntaxerror(r.st);
        *place = newnumberitem(answerfloat(r.listtoken) * -1.0f);
        if (!nextlisttoken(r)) return false;
        break;
      case LISTTOKEN_STRING:
        *place = newstringitem(r.listtoken);
        if (!nextlisttoken(r)) return false;
        break;
      case LISTTOKEN_SYMBOL:
        *place = newsymbolitem(r.listtoken);
        if (!nextlisttoken(r)) return false;
        break;
      case LISTTOKEN_OPEN: {
        // The outermost list has depth 1, so at most MAXNESTING lists are open at once, which also
        // bounds the recursion.
        if (depth >= MAXNESTING) return syntaxerror(r.st);
        poolptr<listitem> sublist;
        if (!readlist(r, sublist, depth + 1)) return false;
        *place = newlistitem(std::move(sublist));
        break;
      }
      // Items follow each other without a separator: [1 2] gives two items, while the comma in
      // [1,2] lands here. So does a ";" before the closing bracket.
      default:
        return syntaxerror(r.st);
    }
    place = &(*place)->next;
  }
}

listanswer readlistvalue(state& st, std::unique_ptr<listitem>& items) {
  items.reset();
  listreader r(st);
  if (!nextlisttoken(r)) return listanswer::error;
  if (r.listtokencode == LISTTOKEN_SEMI) return listanswer::novalue;
  // Built apart from items, which stays null if the answer fails halfway.
  poolptr<listitem> list;
  if (!readlist(r, list, 1) || !expecttoken(r, LISTTOKEN_SEMI)) return listanswer::error;
  items = std::move(list);
  return listanswer::list;
}

namespace {

// Entries must be lower case, as readwords lowers a word before the lookup. The size must match
// the list: a missing entry would leave an empty word in the table.
constexpr std::array<std::string_view, 43> STOPWORDS = {
    "a",   "ah",    "ahem",  "am",   "an",    "any", "are", "as",  "at",    "bah", "be",
    "but", "by",    "eg",    "eh",   "etc",   "for", "gee", "ha",  "heh",   "hey", "ho",
    "ie",  "is",    "it",    "its",  "it's",  "lo",  "of",  "oh",  "ooh",   "so",  "that",
    "the", "there", "these", "this", "those", "to",  "um",  "umm", "which", "with"};

// Characters that separate the words of a description (the full stop ends it).
bool isseparator(int c) {
  return c == ' ' || c == '\n' || c == '\t' || c == ',' || c == ';' || c == '!' || c == '?' ||
         c == '-';
}

// A full stop ends a word even without a space after it, so "v1.2 pump." yields only "v1" and the
// rest of the line is dropped. An apostrophe does not end one, which is why "it's" can be looked
// up whole.
bool endsword(int c) { return isseparator(c) || c == '.' || c == EOF; }

}  // namespace

bool isstopword(const std::string& word) {
  return std::find(STOPWORDS.begin(), STOPWORDS.end(), word) != STOPWORDS.end();
}

std::unique_ptr<listitem> readwords(state& st) {
  constexpr std::size_t MAXWORD = 50;
  int& c = st.io.curchar;
  poolptr<listitem> words;
  poolptr<listitem>* place = &words;
  std::string word;
  for (;;) {
    while (isseparator(c)) readchar(st);
    if (c == EOF) endofinput(st);
    if (c == '.') {
      // Whatever follows the full stop on its line is discarded.
      while (c != '\n' && c != EOF) readchar(st);
      return words;
    }
    word.clear();
    while (word.size() < MAXWORD && !endsword(c)) {
      word.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
      readchar(st);
    }
    // Reached with a separator, full stop or end of input next, the word fitted, even at exactly
    // 50 characters. Otherwise its first 50 characters are kept and the rest is skipped after the
    // warning.
    if (!endsword(c)) {
      say(st, "\nWarning - word is too long\n\n");
      while (!endsword(c)) readchar(st);
    }
    // The link does not move for a stop word, so the next stored word takes its place.
    if (isstopword(word)) continue;
    *place = newstringitem(word);
    place = &(*place)->next;
  }
}

}  // namespace veltran
