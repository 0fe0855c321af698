// A console over string streams for in-process tests of the dialogue.
#pragma once

#include <sstream>
#include <string>

#include "dialogue/input.h"
#include "kb/records.h"
#include "kb/state.h"

namespace veltran::testing {

struct console {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  state st;

  explicit console(const std::string& input) : in(input), st(in, out, err) {}

  // Runs `body`; returns the exit code it ended the program with, or -1 when
  // it returned normally.
  template <typename F>
  int exitcode(F body) {
    try {
      body();
    } catch (const exit_request& e) {
      return e.code;
    }
    return -1;
  }

  // What the next answer line holds.
  std::string nextline() {
    std::string line;
    if (!readline_or_eof(st, line, 1000)) return "<eof>";
    return line;
  }
};

// A compact rendering of a list: symbols bare, strings quoted, numbers with
// %g, nested lists in brackets; items separated by one blank.
inline std::string render(const listitem* item) {
  std::string text;
  for (const listitem* i = item; i; i = i->next.get()) {
    if (i != item) text += ' ';
    switch (i->type()) {
      case STRINGTYPE:
        text += "'" + i->text() + "'";
        break;
      case SYMBOLTYPE:
        text += i->text();
        break;
      case NUMBERTYPE:
        text += format("%g", static_cast<double>(i->number()));
        break;
      case LISTTYPE:
        text += "[" + render(i->list()) + "]";
        break;
      default:
        text += "?";
    }
  }
  return text;
}

inline fielddef makefield(const std::string& name, short type) {
  fielddef f;
  f.name = name;
  f.type = type;
  return f;
}

}  // namespace veltran::testing
