// The console's readers of answers that are not single lines: typed list
// values in a bracketed notation, and free-text descriptions. The rules are
// those of values/valuetext.h; here they read from standard input through
// st.io.curchar, and the caller reads the first character (readchar) before
// calling them. Messages go to the console's streams; the end of standard
// input in the middle of an answer ends the program.
#pragma once

#include <memory>
#include <string>

#include "kb/state.h"
#include "values/valuetext.h"

namespace veltran {

// Reads a whole answer: a lone ";" (novalue) or a bracketed list and ";"
// (list, held in `items`; null for [ ]). The character after the ";" is
// left in curchar and goes no further. After an error its message has been
// written and the rest of the input line discarded; the caller asks for the
// field again.
listanswer readlistvalue(state& st, std::unique_ptr<listitem>& items);

// Reads a description up to its full stop; returns the stored words (the
// lower-cased words that are no stop words) in the order typed.
std::unique_ptr<listitem> readwords(state& st);

}  // namespace veltran
