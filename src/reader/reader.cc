/*
 * Passes case-file text to the parser and words the fatal report for a reading fault.
 */
#include "reader/reader.h"

#include <cstdint>

#include "reader/parser.h"

namespace veltran {

void readcasefile(state& st, const std::string& text) { parsecasefile(st, text); }

void readcasefile(state& st, casetext& text) {
  parsecasefile(st, text.view(), &text);
  text.clear();
}

// The line number wraps to 32 bits to suit %d, so 4294967297 prints as 1.
void readingerror(state& st, const std::string& message, long lineno) {
  fatal(st, format("Error reading case file - %s\nLine no %d", message.c_str(),
                   static_cast<int>(static_cast<std::int32_t>(lineno))));
}

}  // namespace veltran
