// Casebase update and the clean-up after each consultation.
//
// Several runs (shells, servers) may add cases to one case file at once.
// Every append takes an exclusive advisory lock (flock) on the case file,
// on a descriptor of its own, from the check of the name against what other
// runs appended to the end of the write; start-up reads the file under a
// shared lock. So two runs never write at once, a run never reads half a
// case, and two runs never add the same name.
#pragma once

#include <functional>
#include <string>

#include "kb/state.h"
#include "reader/casetext.h"

namespace veltran {

void askaddcase(state& st);
int casenameexists(const state& st, const std::string& name);
void endconsultation(state& st);
void resetweights(state& st);

// What became of a case handed to appendcase.
enum class addresult {
  added,         // in the casebase, the index and the case file
  nametaken,     // a case of the casebase, or one that another run appended, has the name
  badname,       // the name is not one the case file can hold
  unsafe,        // a value of the case could not be read back from the case file
  noindexvalue,  // the case has no problem value for an indexed field
  keptforrun,    // in the casebase and the index, not in the case file: the file
                 // changed in a way this run cannot vouch for, or could not be written
  // Only when the case is not to be kept unstored (a service): nothing kept.
  nostorage,  // the file system is full or the file-size limit was reached
  notstored,  // the file could not be written, or not safely, for another reason
};

// How appendcase treats a case that cannot be stored in the case file.
struct appendoptions {
  // The console keeps such a case for the rest of the run (keptforrun); a
  // service keeps nothing it could not store (nostorage, notstored), so
  // that the same name can be tried again once the file can be written.
  bool keepunstored = true;
  // Called, when set, once the append is protected against a stop in its
  // middle and before its text is written, with the case file's descriptor
  // and the text: tests stop a run there.
  std::function<void(int fd, const std::string& text)> beforewrite;
};

// Adds a copy of `c` named `name` to the casebase (at its front), to the
// index and at the end of the case file, all or nothing on the file. The
// one path by which every front end adds a case.
//
// `message` receives the text to show for every outcome but `added`:
// nametaken "Casename NAME already exists\n" and badname the reason, both
// for standard output, after which the console asks again; unsafe and
// noindexvalue say why the case cannot be added (nothing was changed);
// keptforrun, nostorage and notstored are an "Error - ..." line for the
// error stream.
//
// The lock is held only inside this call, never while a user is asked
// anything. Cases that other runs appended since this run read the file are
// not taken into this casebase; their names are remembered and refused. A
// file that is shorter, replaced or not ending as this run left it is not
// appended to (keptforrun). A write cut short (full disk, file-size limit;
// SIGXFSZ is held off meanwhile) is cut back off the file. Nothing is
// appended without a record of where the file ended before, so that a run
// stopped in the middle of the write is repaired by the next one: the record
// is FILE.pending beside the file, or, where the folder takes no new file,
// an extended attribute of the case file itself; where neither can be
// written the case is not appended. Not safe to call on one state from two
// threads at once; separate states may be used from separate threads.
addresult appendcase(state& st, const caseinst& c, const std::string& name, std::string& message,
                     const appendoptions& how = {});

// Reads the case file named by st.io.casefilename into `text` under a shared
// lock, after settling an append that a killed run left unfinished, and
// records where the file ended for later appends. False when the file cannot
// be opened or read.
bool loadcasefile(state& st, casetext& text);

// When the case file ends in a case that a run was stopped in the middle of
// appending and that this run could not cut off (it may not write the file,
// or its folder), a "Note - ..." line that says so and how it is repaired,
// for the error stream after an error that the torn case caused; else "".
std::string unfinishedappendnote(const std::string& filename);

}  // namespace veltran
