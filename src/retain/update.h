// Casebase update and the clean-up after each consultation.
//
// Several runs (shells, servers) may add cases to one case file at once.
// Every append takes an exclusive advisory lock (flock) on the case file,
// on a descriptor of its own, from the check of the name against what other
// runs appended to the end of the write; start-up reads the file under a
// shared lock. So two runs never write at once, a run never reads half a
// case, and two runs never add the same name.
#pragma once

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
};

// Adds a copy of `c` named `name` to the casebase (at its front), to the
// index and at the end of the case file, all or nothing on the file. The
// one path by which every front end adds a case.
//
// `message` receives the text to show for every outcome but `added`:
// nametaken "Casename NAME already exists\n" and badname the reason, both
// for standard output, after which the console asks again; unsafe and
// noindexvalue say why the case cannot be added (nothing was changed);
// keptforrun is an "Error - ..." line for the error stream.
//
// The lock is held only inside this call, never while a user is asked
// anything. Cases that other runs appended since this run read the file are
// not taken into this casebase; their names are remembered and refused. A
// file that is shorter, replaced or not ending as this run left it is not
// appended to (keptforrun). A write cut short (full disk, file-size limit;
// SIGXFSZ is held off meanwhile) is cut back off the file. Not safe to call
// on one state from two threads at once; separate states may be used from
// separate threads.
addresult appendcase(state& st, const caseinst& c, const std::string& name, std::string& message);

// Reads the case file named by st.io.casefilename into `text` under a shared
// lock, after settling an append that a killed run left unfinished, and
// records where the file ended for later appends. False when the file cannot
// be opened or read.
bool loadcasefile(state& st, casetext& text);

}  // namespace veltran
