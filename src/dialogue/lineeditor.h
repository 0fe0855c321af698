// Line editing at a terminal. When the shell's standard input and output are
// a terminal, every line of input comes from a line editor (libedit): the
// usual editing keys, a history of answers kept across runs, and Tab
// completion of the words the current prompt knows. The edited line and its
// line end go to the same buffered reader that the line and character readers
// share, so nothing else in the dialogue changes. Anywhere else (piped input,
// a string stream in a test) none of this is active and nothing here writes a
// byte.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "dialogue/completion.h"
#include "kb/state.h"

namespace veltran {

// Answers kept in the history file.
constexpr std::size_t HISTORYSIZE = 1000;

// The history file: $XDG_STATE_HOME/veltran/history when that is an
// absolute path, else $HOME/.local/state/veltran/history; empty when
// neither is known. Either argument may be null.
std::string historypath(const char* xdgstatehome, const char* home);

// The lines of a history file, oldest first; none when it cannot be read.
std::vector<std::string> loadhistory(const std::string& path);

// Writes the last HISTORYSIZE lines (oldest first) to the file, creating its
// missing folders (mode 0700), through a temporary file renamed into place so
// that a failed write leaves the old file. The file is readable and writable
// by its owner alone (0600), also when an older one was open to others.
// Returns false when it could not be written.
bool savehistory(const std::string& path, const std::vector<std::string>& lines);

// Passes output through to `target`, except the text after the last line end,
// which it holds back: at a terminal that text is the prompt, and the line
// editor shows it itself. A flush sends it on (it is then on the screen).
class linetracker : public std::streambuf {
 public:
  explicit linetracker(std::streambuf* target) : target_(target) {}

  // The text of the current line, and whether any of it has already been
  // sent on; the current line is empty afterwards (the editor's line end
  // ends it).
  std::string takeline(bool& shown);

  // Makes the complete lines visible and keeps holding the current one.
  void forwardlines() { target_->pubsync(); }

  std::streambuf* target() const { return target_; }

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void sendheld();

  std::streambuf* target_;
  std::string line_;      // the text since the last line end
  std::size_t held_ = 0;  // how much of the end of line_ has not been sent on
};

// The words Tab completes, worked out only when Tab is pressed.
using completionwords = std::function<std::vector<completion>()>;

// Makes `words` the completions of the answer read while it lives.
class completionscope {
 public:
  completionscope(state& st, completionwords words);
  ~completionscope();
  completionscope(const completionscope&) = delete;
  completionscope& operator=(const completionscope&) = delete;

 private:
  state& st_;
};

// Starts the line editor when standard input and output are a terminal (with
// a TERM other than dumb) and the state reads std::cin and writes std::cout.
// Loads the history file unless st.io.nohistory is set.
void startlineeditor(state& st);

// Ends the line editor, if one runs: writes the history file (unless
// st.io.nohistory is set) and gives standard output back its own buffer.
void stoplineeditor(state& st);

// The next character of input through the editor (EOF at the end).
int editorchar(state& st);

// Makes the output visible before input is read. When the editor is about
// to read a new line, the current line's text is held back for it.
void editorshowoutput(state& st);

}  // namespace veltran
