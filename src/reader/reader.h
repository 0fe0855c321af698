// The case-file reader: tokens, grammar and the actions that build the
// knowledge base.
#pragma once

#include <string>

#include "kb/state.h"
#include "reader/casetext.h"

namespace veltran {

// Reads a whole case file (its bytes in `text`) into st.kb. Ends the program
// through the reading error report on the first fault.
void readcasefile(state& st, const std::string& text);

// The same over a file's bytes held by `text`, which are given back page by
// page as they are read, and all of them at the end.
void readcasefile(state& st, casetext& text);

// "Error reading case file - %s\n" then "Line no %d" (no newline), exit code 1.
[[noreturn]] void readingerror(state& st, const std::string& message, long lineno);

}  // namespace veltran

namespace veltran {

// True when the word is one of the case-file language's keywords.
bool iskeyword(const std::string& word);

// True when the text is an identifier of the case-file language: a letter,
// then letters, digits and "_", at most 50 characters, and not a keyword.
bool isidentifier(const std::string& text);

}  // namespace veltran
