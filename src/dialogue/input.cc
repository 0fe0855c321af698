#include "dialogue/input.h"

#include <cstdio>
#include <istream>
#include <ostream>

#include "dialogue/lineeditor.h"
#include "print/printer.h"

namespace veltran {

namespace {

// One character of standard input, with CR LF folded into LF so that lines
// typed on any platform read alike, by the line reader and the list reader.
int getinput(state& st) {
  if (st.io.editor) return editorchar(st);
  std::istream& in = *st.io.in;
  int c = in.get();
  if (c == std::char_traits<char>::eof()) return EOF;
  if (c == '\r' && in.peek() == '\n') c = in.get();
  return c;
}

// Everything written so far is made visible before input is read.
void showoutput(state& st) {
  if (st.io.editor)
    editorshowoutput(st);
  else
    st.io.out->flush();
}

bool isblankortab(int c) { return c == ' ' || c == '\t'; }

// The white space that the C conversions skip before a number.
bool iscspace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isdigitchar(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool readline_or_eof(state& st, std::string& answer, std::size_t capacity) {
  showoutput(st);
  answer.clear();
  int c = getinput(st);
  if (c == EOF) return false;
  while (isblankortab(c)) c = getinput(st);
  const std::size_t keep = capacity > 0 ? capacity - 1 : 0;
  // A last line without its line end is still an answer.
  while (c != '\n' && c != EOF) {
    if (answer.size() < keep) answer.push_back(static_cast<char>(c));
    c = getinput(st);
  }
  return true;
}

void readline(state& st, std::string& answer, std::size_t capacity) {
  if (!readline_or_eof(st, answer, capacity)) endofinput(st);
}

int readchar(state& st) {
  showoutput(st);
  st.io.curchar = getinput(st);
  return st.io.curchar;
}

void endofinput(state& st) { fatal(st, "Error - unexpected end of input\n"); }

// Like atoi, but the result is held in 16 bits: a number beyond that range is
// taken as the nearest 16-bit value rather than wrapping round into range.
int answernumber(const std::string& answer) {
  std::size_t i = 0;
  while (i < answer.size() && iscspace(answer[i])) ++i;
  bool negative = false;
  if (i < answer.size() && (answer[i] == '+' || answer[i] == '-')) {
    negative = answer[i] == '-';
    ++i;
  }
  long value = 0;
  constexpr long limit = 32768;
  for (; i < answer.size() && isdigitchar(answer[i]); ++i) {
    value = value * 10 + (answer[i] - '0');
    if (value > limit) value = limit;
  }
  if (negative) return static_cast<int>(-value);
  return static_cast<int>(value > 32767 ? 32767 : value);
}

int isindexfield(const state& st, const std::string& name) {
  for (const indexdef& def : st.kb.indexdefs) {
    if (def.name == name) return 1;
  }
  return 0;
}

void showchoices(state& st, const fielddef& field) {
  if (field.prompt) {
    printtext(st, field.prompt.get(), st.cs.usercase.get());
    say(st, "\n");
  } else {
    say(st, format("\n\nSelect value for %s\n", field.name.c_str()));
  }
  int position = 1;
  for (const std::string& symbol : field.symbols) {
    say(st, format("\n\t%d) %s", position, symbol.c_str()));
    ++position;
  }
  say(st, "\n\n");
}

int askchoice(state& st, int count, const fielddef& field) {
  const bool indexed = isindexfield(st, field.name) != 0;
  const completionscope words(st, [&field] { return choicewords(field); });
  std::string answer;
  for (;;) {
    say(st, format("Enter choice (1 to %d", count));
    say(st, indexed ? "): " : " or hit RETURN): ");
    readline(st, answer, CHOICEBUF);
    if (answer.empty() && !indexed) return 0;
    const int choice = answernumber(answer);
    if (choice >= 1 && choice <= count) {
      say(st, "\n\n");
      return choice;
    }
  }
}

int askweights(state& st) {
  say(st, "\n\n\n");
  const completionscope words(st, yesnowords);
  std::string answer;
  for (;;) {
    say(st, "Use weights to select case (yes/no)? ");
    readline(st, answer, YESNOBUF);
    if (answer == "yes") return 1;
    if (answer == "no") return 0;
  }
}

}  // namespace veltran
