#include "values/valuetext.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "values/number.h"

namespace veltran {

namespace {

// Longest token text a typed list holds.
constexpr std::size_t MAXTOKEN = 50;

bool isletter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isdigitchar(int c) { return c >= '0' && c <= '9'; }

// The rest of the line is given up; its line end is consumed with it, so the
// next prompt reads a fresh line. Input that ends without a line end ends the
// line as well: the next read then meets the end of input.
void discardline(valueinput& in) {
  while (in.current() != '\n' && in.current() != EOF) in.advance();
}

bool listerror(valueinput& in, const char* message) {
  in.error(message);
  discardline(in);
  return false;
}

bool syntaxerror(valueinput& in) { return listerror(in, "Error - Syntax Error in list\n"); }

// The input ended inside a list: given up without a message, unless the
// input ends the program there.
bool endedinlist(valueinput& in) {
  in.ended();
  return false;
}

}  // namespace

bool nextlisttoken(listreader& r) {
  valueinput& in = r.in;
  int c = in.current();
  for (;;) {
    if (c == EOF) return endedinlist(in);
    if (c != ' ' && c != '\t' && c != '\n') break;
    c = in.advance();
  }
  r.listtoken.clear();
  switch (c) {
    case '[':
    case ']':
    case ',':
    case '-':
    case ';':
      r.listtoken.push_back(static_cast<char>(c));
      r.listtokencode = static_cast<short>(c);
      in.advance();
      return true;
    default:
      break;
  }
  if (c == '\'') {
    c = in.advance();
    while (c != '\'') {
      if (c == EOF) return endedinlist(in);
      if (c == '\n') {
        // The line end has been read already: the next answer starts on the
        // following line without anything being discarded.
        in.notice("newline character in string\n");
        return false;
      }
      r.listtoken.push_back(static_cast<char>(c));
      c = in.advance();
      if (r.listtoken.size() == MAXTOKEN) return listerror(in, "Error - string is too long\n");
    }
    in.advance();
    r.listtokencode = LISTTOKEN_STRING;
    return true;
  }
  if (isdigitchar(c)) {
    // A number longer than the token buffer is refused rather than cut, so
    // that no answer is silently changed into another number.
    auto store = [&]() {
      if (r.listtoken.size() == MAXTOKEN) return false;
      r.listtoken.push_back(static_cast<char>(c));
      c = in.advance();
      return true;
    };
    while (isdigitchar(c)) {
      if (!store()) return syntaxerror(in);
    }
    if (c == '.') {
      if (!store()) return syntaxerror(in);
      while (isdigitchar(c)) {
        if (!store()) return syntaxerror(in);
      }
    }
    r.listtokencode = LISTTOKEN_NUMBER;
    return true;
  }
  if (isletter(c)) {
    while (isletter(c) || isdigitchar(c) || c == '_') {
      if (r.listtoken.size() == MAXTOKEN) return listerror(in, "Error - symbol is too long\n");
      r.listtoken.push_back(static_cast<char>(c));
      c = in.advance();
    }
    r.listtokencode = LISTTOKEN_SYMBOL;
    return true;
  }
  return syntaxerror(in);
}

bool expecttoken(listreader& r, short code) {
  if (r.listtokencode != code) return syntaxerror(r.in);
  return true;
}

bool readlist(listreader& r, poolptr<listitem>& items, int depth) {
  if (!expecttoken(r, LISTTOKEN_OPEN) || !nextlisttoken(r)) return false;
  if (!readlistitems(r, items, depth)) return false;
  return expecttoken(r, LISTTOKEN_CLOSE) && nextlisttoken(r);
}

bool readlistitems(listreader& r, poolptr<listitem>& items, int depth) {
  poolptr<listitem>* place = &items;
  for (;;) {
    switch (r.listtokencode) {
      case LISTTOKEN_CLOSE:
        return true;
      case LISTTOKEN_NUMBER:
        *place = newnumberitem(answerfloat(r.listtoken));
        if (!nextlisttoken(r)) return false;
        break;
      case LISTTOKEN_MINUS:
        if (!nextlisttoken(r)) return false;
        if (r.listtokencode != LISTTOKEN_NUMBER) return syntaxerror(r.in);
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
        if (depth >= MAXNESTING) return syntaxerror(r.in);
        poolptr<listitem> sublist;
        if (!readlist(r, sublist, depth + 1)) return false;
        *place = newlistitem(std::move(sublist));
        break;
      }
      default:
        return syntaxerror(r.in);
    }
    place = &(*place)->next;
  }
}

listanswer readlistvalue(valueinput& in, std::unique_ptr<listitem>& items) {
  items.reset();
  listreader r(in);
  if (!nextlisttoken(r)) return listanswer::error;
  if (r.listtokencode == LISTTOKEN_SEMI) return listanswer::novalue;
  poolptr<listitem> list;
  if (!readlist(r, list, 1) || !expecttoken(r, LISTTOKEN_SEMI)) return listanswer::error;
  items = std::move(list);
  return listanswer::list;
}

namespace {

constexpr std::array<std::string_view, 43> STOPWORDS = {
    "a",   "ah",    "ahem",  "am",   "an",    "any", "are", "as",  "at",    "bah", "be",
    "but", "by",    "eg",    "eh",   "etc",   "for", "gee", "ha",  "heh",   "hey", "ho",
    "ie",  "is",    "it",    "its",  "it's",  "lo",  "of",  "oh",  "ooh",   "so",  "that",
    "the", "there", "these", "this", "those", "to",  "um",  "umm", "which", "with"};

// Characters that separate the words of a description (the full stop ends it
// or separates, as the reader is told).
bool isseparator(int c) {
  return c == ' ' || c == '\n' || c == '\t' || c == ',' || c == ';' || c == '!' || c == '?' ||
         c == '-';
}

bool endsword(int c) { return isseparator(c) || c == '.' || c == EOF; }

}  // namespace

bool isstopword(const std::string& word) {
  return std::find(STOPWORDS.begin(), STOPWORDS.end(), word) != STOPWORDS.end();
}

std::unique_ptr<listitem> readwords(valueinput& in, fullstop stop) {
  constexpr std::size_t MAXWORD = 50;
  const bool separates = stop == fullstop::separates;
  poolptr<listitem> words;
  poolptr<listitem>* place = &words;
  std::string word;
  int c = in.current();
  for (;;) {
    while (isseparator(c) || (separates && c == '.')) c = in.advance();
    if (c == EOF) {
      in.ended();
      return words;
    }
    if (c == '.') {
      // Whatever follows the full stop on its line is discarded.
      while (c != '\n' && c != EOF) c = in.advance();
      return words;
    }
    word.clear();
    while (word.size() < MAXWORD && !endsword(c)) {
      word.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
      c = in.advance();
    }
    if (!endsword(c)) {
      in.notice("\nWarning - word is too long\n\n");
      while (!endsword(c)) c = in.advance();
    }
    if (isstopword(word)) continue;
    *place = newstringitem(word);
    place = &(*place)->next;
  }
}

textvalues::textvalues(std::string_view text) : text_(text), current_(EOF) { advance(); }

int textvalues::advance() {
  if (next_ >= text_.size()) return current_ = EOF;
  int c = static_cast<unsigned char>(text_[next_++]);
  if (c == '\r' && next_ < text_.size() && text_[next_] == '\n') c = text_[next_++];
  return current_ = c;
}

std::string_view textvalues::rest() const {
  if (current_ == EOF) return {};
  // The look-ahead is the character before next_ (a folded CR LF reads as
  // its line end).
  return std::string_view(text_).substr(next_ - 1);
}

}  // namespace veltran
