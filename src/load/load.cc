#include "load/load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <streambuf>

#include "check/checks.h"
#include "check/diagnostics.h"
#include "check/index.h"
#include "reader/parser.h"
#include "reader/reader.h"
#include "reader/trace.h"
#include "retain/update.h"

namespace veltran {

namespace {

// One start-up step: its text, its work, and "ok" when the work returns.
template <typename Work>
void step(state& st, const char* text, Work work) {
  say(st, text);
  st.io.out->flush();  // a long step shows what it is doing
  work();
  say(st, "ok\n");
}

template <typename Text>
void startupon(state& st, Text& text) {
  step(st, "Reading case file...", [&] { readcasefile(st, text); });
  step(st, "Type checking cases...", [&] { checkcasetypes(st); });
  step(st, "Checking for doubly defined fields...", [&] { checkdoublefields(st); });
  step(st, "Checking local field definitions...", [&] { checklocalfields(st); });
  step(st, "Checking for multiple uses of fields in cases...", [&] { checkmultipleuses(st); });
  step(st, "Checking for doubly defined case names...", [&] { checkcasenames(st); });
  step(st, "Checking for non-unique enumeration symbols...", [&] { checkenumerations(st); });
  step(st, "Checking index block...", [&] { checkindexblock(st); });
  step(st, "Checking modification rules...", [&] { checkmoddefs(st); });
  step(st, "Checking pre-processing rules...", [&] {
    checkrules(st, st.kb.preprocessrules, nullptr);
    say(st, "\n   checking for reselect...");
    checkreselect(st);
  });
  step(st, "Checking global repair rules...", [&] { checkrules(st, st.kb.repairrules, nullptr); });
  step(st, "Checking local repair rules...", [&] { checklocalrules(st); });
  step(st, "Building index structure...", [&] { buildindex(st); });
}

// Swallows what it is given.
class nullbuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The start-up's message on one line, for a fault that the diagnosis does
// not find again (the file changed meanwhile).
std::string oneline(const std::string& message) {
  std::string line;
  for (const char c : message) {
    if (c != '\n') {
      line.push_back(c);
    } else if (!line.empty() && line.back() != ' ') {
      line.push_back(' ');
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line.empty() ? "the case file does not start" : line;
}

// The faults of a case file that did not start, as `veltran check` reports
// them: the first error with its source line and a caret (and its notes),
// then how many more errors there are. `source` gives the text again for
// the source line.
void reportfaults(std::ostream& err, const std::string& name, std::string_view text,
                  std::istream& source, const std::string& startupmessage) {
  std::istringstream in;
  std::ostringstream out, errors;
  state scratch(in, out, errors);
  readtrace trace(text);
  parsecasefile(scratch, trace);
  const diagnosis found = diagnose(scratch, trace);
  // The fault the start-up met: a reading fault stops it before any check,
  // so the first of those when there is one, else the first error.
  const diagnostic* first = nullptr;
  for (const diagnostic& d : found.items) {
    if (d.kind != severity::error) continue;
    if (!trace.faults.empty() && d.offset != trace.faults.front().offset) continue;
    first = &d;
    break;
  }
  for (const diagnostic& d : found.items) {
    if (first) break;
    if (d.kind == severity::error) first = &d;
  }
  if (!first) {
    err << name << ": error: " << oneline(startupmessage) << '\n';
    return;
  }
  diagnosis one;
  one.items.push_back(*first);
  one.errors = 1;
  std::ostringstream shown;
  writediagnosis(shown, name, source, one, scratch);
  // Without the count that ends check's report: the count follows here.
  std::string report = shown.str();
  const std::size_t last = report.rfind('\n', report.size() >= 2 ? report.size() - 2 : 0);
  if (last != std::string::npos) report.resize(last + 1);
  err << report;
  if (found.errors > 1) {
    const std::size_t more = found.errors - 1;
    err << name << ": " << more << " more error" << (more == 1 ? "" : "s")
        << "; veltran check lists every fault\n";
  }
}

// The start-up without its progress text, over the text `read` gives. The
// error stream gets the start-up's own messages only when it starts; a fault
// is reported by `report`.
template <typename Load, typename Report>
void startquietly(state& st, Load load, Report report) {
  static nullbuffer sink;
  std::ostream quiet(&sink);
  std::ostringstream errors;
  std::ostream* out = st.io.out;
  std::ostream* err = st.io.err;
  st.io.out = &quiet;
  st.io.err = &errors;
  st.io.casestream = &quiet;
  const auto restore = [&] {
    st.io.out = out;
    st.io.err = err;
    st.io.casestream = out;
  };
  try {
    load();
  } catch (const exit_request& request) {
    restore();
    out->flush();
    report(errors.str());
    err->flush();
    throw exit_request{request.code == 0 ? 1 : request.code};
  } catch (...) {
    restore();
    throw;
  }
  restore();
  *err << errors.str();
}

}  // namespace

void startup(state& st, const std::string& text) { startupon(st, text); }

void startup(state& st, casetext& text) { startupon(st, text); }

int unreadableerror(const std::string& name, int error) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (S_ISREG(info.st_mode)) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
  }
  return error != 0 ? error : EIO;
}

std::string reasontext(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

void loadcasebase(state& st, const std::string& casefilename) {
  st.io.casefilename = casefilename;
  casetext text;
  errno = 0;
  if (!loadcasefile(st, text)) {
    const int error = unreadableerror(casefilename, errno);
    if (error == ENOENT) fatal(st, "Filename: " + casefilename + " not found\n");
    fatal(st, "Filename: " + casefilename + " cannot be read: " + reasontext(error) + "\n");
  }
  startquietly(
      st, [&] { startup(st, text); },
      [&](const std::string& message) {
        casetext again;
        std::ifstream source(casefilename, std::ios::binary);
        if (!again.load(casefilename) || !source) {
          *st.io.err << casefilename << ": error: " << oneline(message) << '\n';
          return;
        }
        reportfaults(*st.io.err, casefilename, again.view(), source, message);
        *st.io.err << unfinishedappendnote(casefilename);  // what the fault may come from
      });
}

void loadcasebase(state& st, const std::string& name, const std::string& text) {
  st.io.casefilename = name;
  startquietly(
      st, [&] { startup(st, text); },
      [&](const std::string& message) {
        std::istringstream source(text);
        reportfaults(*st.io.err, name, text, source, message);
      });
}

}  // namespace veltran
