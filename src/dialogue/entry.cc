/*
 * Builds the user's case by asking for one field after another and linking the answers into a
 * chain. askfields picks the question by the field's type; the ask functions print a prompt, read
 * the reply through the shared console input and return a new value. A null result adds nothing,
 * so a field left unanswered has no entry in the chain.
 */
#include "dialogue/entry.h"

#include <ostream>

#include "dialogue/input.h"
#include "dialogue/lineeditor.h"
#include "dialogue/listread.h"
#include "print/printer.h"

namespace veltran {

namespace {

// Opens a prompt: the field's own prompt list when it has one (its symbols
// show the answers given so far), followed by `tail`; otherwise the built-in
// sentence.
void printprompt(state& st, const fielddef& field, const std::string& builtin, const char* tail) {
  if (field.prompt) {
    st.io.casestream = st.io.out;
    printtext(st, field.prompt.get(), st.cs.usercase.get());
    say(st, tail);
  } else {
    say(st, builtin);
  }
}

}  // namespace

void enterusercase(state& st) {
  // The case must exist before the first question, since prompts are printed with it and the
  // answers hang from its problem chain.
  st.cs.usercase = newcaseinst("usercase");
  askfields(st, st.kb.casedef, &st.cs.usercase->problem);
}

void askfields(state& st, const std::vector<fielddef>& defs, poolptr<fieldval>* place) {
  for (const fielddef& field : defs) {
    std::unique_ptr<fieldval> value;
    switch (field.type) {
      case STRINGTYPE:
        value = askstring(st, field);
        break;
      case NUMBERTYPE:
        value = asknumber(st, field);
        break;
      case SYMBOLTYPE:
        value = asksymbol(st, field);
        break;
      default:
        // Any type not handled above is asked as a list, and the name "keywords" alone selects the
        // free description.
        value = field.name == "keywords" ? askdescription(st, field) : asklist(st, field);
        break;
    }
    if (value) {
      // Attached at once, so that later prompts can show this answer.
      *place = std::move(value);
      // Moves on to the empty link of the value just attached. Skipped fields leave place where it
      // was, so the chain has no gaps.
      place = &(*place)->next;
    }
  }
}

std::unique_ptr<fieldval> askstring(state& st, const fielddef& field) {
  std::string answer;
  for (;;) {
    printprompt(st, field, format("Enter the string value for %s: ", field.name.c_str()), " ");
    readline(st, answer, VALUEBUF);
    if (answer.empty()) return nullptr;
    // readline has already cut the answer to VALUEBUF - 1, that is 51 characters, so this test
    // sees the shortened text.
    if (answer.size() <= MAXNAME) return newstringval(field.name, answer);
    // Pending output goes out first, so that the error message cannot appear ahead of the prompt
    // it answers.
    st.io.out->flush();
    *st.io.err << "Error - string is too long\n";
  }
}

std::unique_ptr<fieldval> asknumber(state& st, const fielddef& field) {
  std::string answer;
  printprompt(st, field, format("Enter the number value for %s: ", field.name.c_str()), " ");
  readline(st, answer, VALUEBUF);
  if (answer.empty()) return nullptr;
  // Text that does not start with a number is not asked for again: "abc" is stored as 0 and
  // "12abc" as 12.
  return newnumberval(field.name, answerfloat(answer));
}

std::unique_ptr<fieldval> asksymbol(state& st, const fielddef& field) {
  st.io.casestream = st.io.out;
  showchoices(st, field);
  const int choice = askchoice(st, static_cast<int>(field.symbols.size()), field);
  // askchoice gives 0 only for an empty answer to a field that is not indexed; an indexed field is
  // asked until a listed number comes. Menu numbers start at 1, so choice 2 takes symbols[1].
  if (choice == 0) return nullptr;
  return newsymbolval(field.name, field.symbols[static_cast<std::size_t>(choice - 1)]);
}

std::unique_ptr<fieldval> asklist(state& st, const fielddef& field) {
  // The scope covers the retries too and withdraws the words on return. The lambda holds
  // references, which is sound because st and field outlive the scope.
  const completionscope words(st, [&st, &field] { return listwords(st, field.name); });
  for (;;) {
    printprompt(st, field,
                format("Enter the list value for %s, use ; to terminate: ", field.name.c_str()),
                " use ; to terminate: ");
    // Loads st.io.curchar with the first character before readlistvalue starts, again on each
    // retry.
    readchar(st);
    std::unique_ptr<listitem> items;
    switch (readlistvalue(st, items)) {
      case listanswer::novalue:
        return nullptr;
      case listanswer::list:
        return newlistval(field.name, std::move(items));
      case listanswer::error:
        break;  // the message is out and the line discarded: ask again
    }
  }
}

std::unique_ptr<fieldval> askdescription(state& st, const fielddef& field) {
  printprompt(st, field, "\nEnter description (use . to terminate):\n\n",
              " (use . to terminate):\n\n");
  readchar(st);
  // Stored under the same fixed name by which askfields chose this function.
  return newlistval("keywords", readwords(st));
}

}  // namespace veltran
