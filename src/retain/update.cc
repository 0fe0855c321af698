#include "retain/update.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "check/index.h"
#include "dialogue/input.h"
#include "kb/chains.h"
#include "print/printer.h"
#include "reader/reader.h"

namespace veltran {

namespace {

// Why the reader could not read this text back as a string, or "".
std::string stringfault(const std::string& text) {
  if (text.size() > MAXNAME) return "is longer than 50 characters";
  if (text.find('\'') != std::string::npos) return "holds a single quote";
  if (text.find('\n') != std::string::npos) return "holds a line end";
  return "";
}

std::string itemsfault(const listitem* item, const std::string& field);

// Why the value could not be written to the case file and read back the
// same, or "" when it can.
std::string valuefault(short type, const std::string& text, float number, const listitem* list,
                       const std::string& field) {
  switch (type) {
    case STRINGTYPE: {
      std::string why = stringfault(text);
      return why.empty() ? "" : format("a string of %s %s", field.c_str(), why.c_str());
    }
    case SYMBOLTYPE:
      return isidentifier(text) ? ""
                                : format("the symbol %s of %s is not a name the case file can hold",
                                         text.c_str(), field.c_str());
    case NUMBERTYPE:
      return std::isfinite(number) ? "" : format("a number of %s is not finite", field.c_str());
    case LISTTYPE:
      return itemsfault(list, field);
    default:
      return format("a value of %s has no type", field.c_str());
  }
}

std::string itemsfault(const listitem* item, const std::string& field) {
  for (; item; item = item->next.get()) {
    std::string why = valuefault(item->type, item->text, item->number, item->list.get(), field);
    if (!why.empty()) return why;
  }
  return "";
}

// Why the case could not be appended to the case file and read back at the
// next start, or "" when it can.
std::string casefault(const caseinst& c) {
  if (!c.problem) return "it has no problem values";
  if (!c.solution) return "it has no solution values";
  for (const fieldval* chain : {c.problem.get(), c.solution.get()})
    for (const fieldval* v = chain; v; v = v->next.get()) {
      if (!isidentifier(v->name))
        return format("the field name %s is not a name the case file can hold", v->name.c_str());
      std::string why = valuefault(v->type, v->text, v->number, v->list.get(), v->name);
      if (!why.empty()) return why;
    }
  return "";
}

// Why the name cannot name a new case, or "" when it can.
std::string namefault(const std::string& name) {
  if (name.empty()) return "A case name cannot be empty\n";
  if (name.size() > MAXNAME) return "Casename is longer than 50 characters\n";
  if (iskeyword(name)) return format("Casename %s is a keyword\n", name.c_str());
  if (!isidentifier(name))
    return format("Casename %s must be a letter followed by letters, digits or _\n", name.c_str());
  return "";
}

bool writeall(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the front case of the casebase at the end of the case file, in
// case-file syntax. All or nothing: the text is written in one piece and
// flushed to disk; a failed write is cut off again, so the file never ends
// in half a case. The file is never created anew.
void appendcase(state& st) {
  const short saved = st.io.listexpansion;
  st.io.listexpansion = 0;
  std::ostringstream text;
  st.io.casestream = &text;
  printcase(st, st.kb.casebase.front().get());
  st.io.casestream = st.io.out;
  st.io.listexpansion = saved;

  const std::string& name = st.io.casefilename;
  int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    st.io.out->flush();
    *st.io.err << format("Error - cannot open case file %s for appending (%s); the case is kept "
                         "for this run only\n",
                         name.c_str(), std::strerror(errno));
    st.io.err->flush();
    return;
  }
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  const bool written = writeall(fd, text.str()) && ::fsync(fd) == 0;
  if (!written) {
    const int why = errno;
    if (sized) (void)::ftruncate(fd, before.st_size);
    st.io.out->flush();
    *st.io.err << format("Error - cannot write case file %s (%s); the case is kept for this run "
                         "only\n",
                         name.c_str(), std::strerror(why));
    st.io.err->flush();
  }
  ::close(fd);
}

void addcase(state& st, std::unique_ptr<caseinst> c) {
  makepermanent(*c);  // the casebase outlives any query's transient texts
  st.kb.casebase.push_front(std::move(c));
  indexcase(st);
  appendcase(st);
}

void namenewcase(state& st) {
  std::unique_ptr<caseinst> copy = copycase(st, *st.cs.workingcase);
  say(st, "\n\n\n");
  std::string name;
  for (;;) {
    say(st, "Enter a name for the case: ");
    readline(st, name, VALUEBUF);
    if (casenameexists(st, name)) {
      say(st, format("Casename %s already exists\n", name.c_str()));
      continue;
    }
    std::string why = namefault(name);
    if (why.empty()) break;
    say(st, why);
  }
  copy->name = name;
  say(st, "\n\n\n");
  addcase(st, std::move(copy));
}

}  // namespace

void askaddcase(state& st) {
  say(st, "\n\n\n");
  std::string answer;
  do {
    say(st, "Do you want to add the new case to the casebase? (yes,no): ");
    readline(st, answer, YESNOBUF);
  } while (answer != "yes" && answer != "no");
  if (answer == "no") return;
  if (!st.cs.workingcase) return;
  std::string why = casefault(*st.cs.workingcase);
  if (!why.empty()) {
    say(st, format("\nThis case cannot be added: %s\n", why.c_str()));
    return;
  }
  namenewcase(st);
}

int casenameexists(const state& st, const std::string& name) {
  for (const auto& c : st.kb.casebase)
    if (c->name == name) return 1;
  return 0;
}

void resetweights(state& st) {
  st.cs.weights.clear();
}

void endconsultation(state& st) {
  st.cs.candidates.clear();
  st.cs.usercase.reset();
  st.cs.retrievedcase = nullptr;
  st.cs.workingcase = nullptr;
  st.cs.workingcopy.reset();
  st.cs.reselected.clear();
  resetweights(st);
  st.io.casestream = st.io.out;
}

}  // namespace veltran
