// The state of one run of the shell: the knowledge base read from the case
// file, the current consultation and the console. One `state` object holds
// all of it and is passed by reference to the free functions of every
// subsystem; there are no process-wide mutable globals.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "kb/records.h"

namespace veltran {

class scoringtable;

struct knowledgebase {
  std::vector<std::string> introlines;   // introduction lines, backslashes not yet interpreted
  std::vector<fielddef> casedef;
  std::vector<indexdef> indexdefs;
  std::vector<moddef> moddefs;
  std::vector<repairrule> preprocessrules;
  std::vector<repairrule> repairrules;
  std::deque<std::unique_ptr<caseinst>> casebase;  // a new case goes to the front
  // The stored cases' values in columns, made with the index and kept
  // current when a case is added; null where it could not be made.
  std::shared_ptr<scoringtable> table;
};

struct consultation {
  std::unique_ptr<caseinst> usercase;
  std::vector<caseinst*> candidates;      // not owned: cases of the casebase
  // The candidates' rows of the scoring table, place for place, as
  // findcandidates leaves them; scoring reads the table only while they
  // match the candidates in number.
  std::vector<std::uint32_t> candidaterows;
  caseinst* retrievedcase = nullptr;      // not owned
  // The case the rules work on: the usercase itself during pre-processing,
  // the working copy (owned by `workingcopy`) during repairs.
  caseinst* workingcase = nullptr;
  std::unique_ptr<caseinst> workingcopy;
  short repairflag = 0;
  short reselectflag = 0;
  // The weights that `change weight of` set in this consultation, one per
  // field of the case definition; empty while every weight is the one the
  // knowledge base holds. The knowledge base itself is never changed by a
  // consultation, so that many consultations may share it.
  std::vector<float> weights;
  // Every case that a reselect dropped, in order (a failed reselect's too).
  std::vector<const caseinst*> reselected;
  // Where the answers to the retrieved case's local fields come from; the
  // console asks for them when this is empty.
  std::function<std::unique_ptr<fieldval>(const std::vector<fielddef>&)> localanswers;
};

// What this run knows of its case file: where it ended when this run read it
// or last appended to it, so that an append can tell what other runs added
// since and whether the file was changed in any other way.
struct casefilemark {
  bool known = false;
  unsigned long long device = 0, inode = 0, size = 0;
  std::string tail;                            // the file's last bytes before `size`
  std::unordered_set<std::string> othernames;  // cases that other runs appended since start-up
};

struct console {
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  int curchar = 0;                        // look-ahead character of the list and description readers
  short listexpansion = 0;
  std::ostream* casestream = nullptr;     // where the case printer writes
  std::ostream* printed = nullptr;        // where `pr` actions write; null: standard output
  std::string casefilename;
  casefilemark casefile;
  // Options of the shell beyond the specified console, off unless asked for.
  bool explain = false;     // --explain: the best candidates' scores after a retrieval by weights
  bool nohistory = false;   // --no-history: the line editor keeps no history file
  std::shared_ptr<class lineeditor> editor;  // at a terminal: the line editor; null otherwise
};

// Derived from the knowledge base on first use, so that lookups made for every
// stored case stay cheap. Rebuilt whenever the list it was derived from has
// moved or changed its length.
struct lookupcache {
  const moddef* moddefsdata = nullptr;
  std::size_t moddefscount = 0;
  std::unordered_set<std::string> abstractions;
};

// One shell, or one thread of a service: a consultation and a console of
// its own over a knowledge base that it owns or shares. A state made over
// an existing knowledge base never writes to it during a consultation
// (start-up and adding a case do write), so several threads may each run
// consultations in a state of their own over one loaded knowledge base.
struct state {
 private:
  std::unique_ptr<knowledgebase> ownkb_;

 public:
  knowledgebase& kb;
  consultation cs;
  console io;
  mutable lookupcache cache;

  // A state with a knowledge base of its own, empty until read.
  state(std::istream& in, std::ostream& out, std::ostream& err);
  // A state over a knowledge base that others may share. It makes the
  // intern table safe for many threads for good (internconcurrently), unless
  // `forgood` is false: then the threads that share the knowledge base run
  // while a sharedinterning lives.
  state(const knowledgebase& shared, std::istream& in, std::ostream& out, std::ostream& err,
        bool forgood = true);
  state(const state&) = delete;
  state& operator=(const state&) = delete;
};

// The weight in force of a field of the case definition.
float weightof(const state& st, const fielddef& def);

// Thrown to end the program; only the driver catches it.
struct exit_request {
  int code;
};

// Ends the program: flushes standard output (so that the message follows the
// progress text on a shared screen), writes the message to the error stream
// and leaves with the exit code.
[[noreturn]] void fatal(state& st, const std::string& message, int code = 1);

// Ends the program with the exit code and no message.
[[noreturn]] void quit(state& st, int code);

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes text to standard output.
void say(state& st, const std::string& text);

}  // namespace veltran
