// Values of a data set made into the words of the case-file language: names,
// strings and numbers that the reader takes back as they were meant.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace veltran::importer {

// An identifier made from the text: every run of characters that no name
// may hold becomes one "_" (none at the end, and none in front unless the
// prefix goes before it), `prefix` goes in front when the result would not
// begin with a letter (or be empty), the result is cut to 50 bytes and a
// keyword gets a "_" after it. A text that is already an identifier comes
// back unchanged.
std::string makename(std::string_view text, std::string_view prefix);

// Hands out names that are unique within the table: the name itself when it
// is free, else the name with "_2", "_3", ... (cut to stay within 50
// bytes). Reserved names are handed out only to be themselves.
class nametable {
 public:
  void reserve(const std::string& name) { reserved_.insert(name); }
  // `name` must be an identifier; `asitself` when it is the value's own text.
  std::string unique(const std::string& name, bool asitself);
  bool taken(const std::string& name) const { return taken_.count(name) != 0; }

 private:
  std::unordered_set<std::string> taken_;
  std::unordered_set<std::string> reserved_;
};

// What a string literal can hold: line breaks and other control characters
// (a tab excepted; U+0080 to U+009F too) become a blank, a quote becomes a
// backquote, and the text is cut to at most 50 bytes (the reader's limit)
// on a character boundary.
struct stringfix {
  std::string text;
  bool linebreak = false;
  bool quote = false;
  bool cut = false;
};
stringfix makestring(std::string_view text);

// The text as a line of a message can show it: every control character
// (C0 with the tab, DEL, U+0080 to U+009F) becomes a blank, so that nothing
// of the data reaches a terminal as a command.
std::string printable(std::string_view text);

// The unsigned decimal text that the reader turns back into exactly the
// given (non-negative, finite) number; `exact` is false when no text does,
// and the text is then that of the nearest number that one does.
std::string numberliteral(float number, bool& exact);

// The number the reader makes of an unsigned decimal text.
float readback(const std::string& text);

}  // namespace veltran::importer
