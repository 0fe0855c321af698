#include "dialogue/lineeditor.h"

#include <histedit.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <utility>

namespace veltran {

std::string historypath(const char* xdgstatehome, const char* home) {
  if (xdgstatehome && xdgstatehome[0] == '/') return std::string(xdgstatehome) + "/veltran/history";
  if (home && home[0] != '\0') return std::string(home) + "/.local/state/veltran/history";
  return "";
}

std::vector<std::string> loadhistory(const std::string& path) {
  std::vector<std::string> lines;
  if (path.empty()) return lines;
  std::ifstream file(path, std::ios::binary);
  std::string line;
  while (file && std::getline(file, line)) {
    if (line.empty()) continue;
    lines.push_back(line);
  }
  if (lines.size() > HISTORYSIZE)
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(HISTORYSIZE));
  return lines;
}

namespace {

// Makes the missing folders of `folder`, each readable by its owner alone
// (what is typed at the shell is nobody else's business); folders that exist
// are left as they are.
void makefolders(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  if (std::filesystem::exists(folder, ec)) return;
  makefolders(folder.parent_path());
  ::mkdir(folder.c_str(), 0700);
}

bool writeall(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// The file holds every answer typed, so it is readable and writable by its
// owner alone: the temporary file is made so (mkstemp), and renaming it into
// place gives a history file that was more open before the same mode.
bool savehistory(const std::string& path, const std::vector<std::string>& lines) {
  if (path.empty()) return false;
  const std::filesystem::path file(path);
  if (file.has_parent_path()) makefolders(file.parent_path());
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  std::string text;
  const std::size_t first = lines.size() > HISTORYSIZE ? lines.size() - HISTORYSIZE : 0;
  for (std::size_t i = first; i < lines.size(); ++i) text.append(lines[i]).push_back('\n');
  // mkstemp gives 0600 whatever the umask; said again, so that it holds
  // wherever mkstemp is older.
  const bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeall(fd, text);
  if (::close(fd) != 0 || !written) {
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// --- linetracker

std::string linetracker::takeline(bool& shown) {
  shown = line_.size() > held_;
  std::string line = std::move(line_);
  line_.clear();
  held_ = 0;
  return line;
}

void linetracker::sendheld() {
  if (held_ == 0) return;
  target_->sputn(line_.data() + (line_.size() - held_), static_cast<std::streamsize>(held_));
  held_ = 0;
}

int linetracker::overflow(int c) {
  if (c == traits_type::eof()) return traits_type::not_eof(c);
  const char ch = static_cast<char>(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize linetracker::xsputn(const char* s, std::streamsize n) {
  const std::string_view text(s, static_cast<std::size_t>(n));
  const std::size_t end = text.rfind('\n');
  if (end == std::string_view::npos) {
    line_.append(text);
    held_ += text.size();
    return n;
  }
  sendheld();
  if (target_->sputn(s, static_cast<std::streamsize>(end + 1)) !=
      static_cast<std::streamsize>(end + 1))
    return 0;
  line_.assign(text.substr(end + 1));
  held_ = line_.size();
  return n;
}

int linetracker::sync() {
  sendheld();
  return target_->pubsync();
}

// --- the editor

namespace {

// Set by a Ctrl-C that comes while no line is being edited (the dialogue is
// working): it counts as the first of the two that end the input. The
// handler does nothing else, so that no write, of the case file above all,
// is cut short.
volatile std::sig_atomic_t interruptpending = 0;

extern "C" void oninterrupt(int) { interruptpending = 1; }

}  // namespace

class lineeditor {
 public:
  explicit lineeditor(state& st);
  ~lineeditor();
  lineeditor(const lineeditor&) = delete;
  lineeditor& operator=(const lineeditor&) = delete;

  bool ready() const { return el_ != nullptr; }
  int get();
  void showoutput();
  void offer(completionwords words) {
    words_ = std::move(words);
    cached_.reset();
  }
  void savehistoryfile();

 private:
  bool readnewline();
  void eraseshownline();
  bool remember(const std::string& answer);

  static lineeditor& of(EditLine* el);
  static char* prompt(EditLine* el);
  static unsigned char complete(EditLine* el, int);
  static unsigned char interrupt(EditLine* el, int);
  static unsigned char suspend(EditLine* el, int);

  state& st_;
  linetracker tracker_;
  std::streambuf* original_ = nullptr;  // standard output's own buffer
  EditLine* el_ = nullptr;
  History* history_ = nullptr;
  std::vector<std::string> answers_;  // the history, oldest first
  std::vector<std::string> typed_;    // the answers of this run that joined it
  std::string historyfile_;
  struct sigaction oldinterrupt_ {};

  std::string prompt_;
  std::string line_;  // the edited line and its line end, being read
  std::size_t next_ = 0;
  bool ended_ = false;
  bool armed_ = false;  // a Ctrl-C came: another on an empty line ends the input
  bool clearing_ = false;  // a Ctrl-C emptied the line; its "^C" is still to come

  completionwords words_;
  std::unique_ptr<std::vector<completion>> cached_;
};

lineeditor::lineeditor(state& st) : st_(st), tracker_(st.io.out->rdbuf()) {
  // Characters as the terminal's locale encodes them; numbers and
  // everything else keep the C conventions.
  std::setlocale(LC_CTYPE, "");
  el_ = el_init("veltran", stdin, stdout, stderr);
  if (!el_) return;
  history_ = history_init();
  HistEvent event;
  history(history_, &event, H_SETSIZE, static_cast<int>(HISTORYSIZE));
  history(history_, &event, H_SETUNIQUE, 1);

  el_set(el_, EL_CLIENTDATA, this);
  el_set(el_, EL_EDITOR, "emacs");
  el_set(el_, EL_PROMPT, &lineeditor::prompt);
  el_set(el_, EL_HIST, history, history_);
  el_set(el_, EL_SIGNAL, 1);  // window size changes while a line is edited
  // Ctrl-C and Ctrl-Z reach the editor as keys while a line is edited.
  el_set(el_, EL_SETTY, "-d", "-isig", nullptr);
  el_set(el_, EL_ADDFN, "veltran-complete", "complete the word before the cursor",
         &lineeditor::complete);
  el_set(el_, EL_ADDFN, "veltran-interrupt", "clear the line; on an empty line end the input",
         &lineeditor::interrupt);
  el_set(el_, EL_ADDFN, "veltran-suspend", "suspend the shell", &lineeditor::suspend);
  el_set(el_, EL_BIND, "^I", "veltran-complete", nullptr);
  el_set(el_, EL_BIND, "^C", "veltran-interrupt", nullptr);
  el_set(el_, EL_BIND, "^Z", "veltran-suspend", nullptr);
  el_set(el_, EL_BIND, "^R", "em-inc-search-prev", nullptr);
  el_set(el_, EL_BIND, "^W", "ed-delete-prev-word", nullptr);
  el_set(el_, EL_BIND, "^U", "vi-kill-line-prev", nullptr);
  for (const char* key : {"\033[H", "\033OH", "\033[1~", "\033[7~"})
    el_set(el_, EL_BIND, key, "ed-move-to-beg", nullptr);
  for (const char* key : {"\033[F", "\033OF", "\033[4~", "\033[8~"})
    el_set(el_, EL_BIND, key, "ed-move-to-end", nullptr);
  el_set(el_, EL_BIND, "\033[3~", "ed-delete-next-char", nullptr);

  if (!st.io.nohistory) {
    historyfile_ = historypath(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
    for (const std::string& answer : loadhistory(historyfile_)) remember(answer);
  }

  struct sigaction action {};
  action.sa_handler = oninterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &oldinterrupt_);

  original_ = st.io.out->rdbuf(&tracker_);
}

lineeditor::~lineeditor() {
  if (original_) {
    st_.io.out->flush();
    st_.io.out->rdbuf(original_);
    sigaction(SIGINT, &oldinterrupt_, nullptr);
  }
  if (el_) el_end(el_);
  if (history_) history_end(history_);
}

bool lineeditor::remember(const std::string& answer) {
  if (answer.find_first_not_of(" \t") == std::string::npos) return false;
  if (!answers_.empty() && answers_.back() == answer) return false;
  answers_.push_back(answer);
  if (answers_.size() > HISTORYSIZE) answers_.erase(answers_.begin());
  HistEvent event;
  history(history_, &event, H_ENTER, answer.c_str());
  return true;
}

// This run's answers go after what the file holds now, so that a run ended
// meanwhile in another terminal keeps its answers too. A run that added
// nothing leaves the file alone.
void lineeditor::savehistoryfile() {
  if (historyfile_.empty() || typed_.empty()) return;
  std::vector<std::string> lines = loadhistory(historyfile_);
  for (const std::string& answer : typed_) {
    if (lines.empty() || lines.back() != answer) lines.push_back(answer);
  }
  savehistory(historyfile_, lines);
}

int lineeditor::get() {
  if (next_ >= line_.size()) {
    if (ended_ || !readnewline()) {
      ended_ = true;
      return EOF;
    }
  }
  return static_cast<unsigned char>(line_[next_++]);
}

void lineeditor::showoutput() {
  if (next_ < line_.size() || ended_)
    st_.io.out->flush();  // the answer is there already: show the prompt as it is
  else
    tracker_.forwardlines();
}

bool lineeditor::readnewline() {
  bool shown = false;
  prompt_ = tracker_.takeline(shown);
  tracker_.forwardlines();
  // Part of the line went out before (a flush on the way): the editor
  // writes the whole prompt again over it.
  if (shown) std::fputs("\r", stdout);
  armed_ = interruptpending != 0;
  interruptpending = 0;
  int count = 0;
  const char* text = nullptr;
  for (;;) {
    errno = 0;
    text = el_gets(el_, &count);
    if (text || count >= 0 || errno != EINTR) break;
    // A signal is no end of input. An interrupt sent from outside counts as
    // a Ctrl-C typed: the line is given up and asked for again below it.
    if (interruptpending) {
      interruptpending = 0;
      armed_ = true;
      eraseshownline();
      std::fputs("^C\n", stdout);
    }
  }
  if (!text || count <= 0) {
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return false;
  }
  std::fflush(stdout);
  line_.assign(text, static_cast<std::size_t>(count));
  next_ = 0;
  if (line_.empty() || line_.back() != '\n') line_.push_back('\n');
  std::string answer = line_.substr(0, line_.size() - 1);
  if (remember(answer)) typed_.push_back(std::move(answer));
  return true;
}

// After the editor gave up a line (a signal ended el_gets), the text typed
// is still on the screen, and the cursor wherever it stood in it: the text is
// erased, from the end of the prompt on, and the cursor left there. The rows
// and columns are counted in characters of the prompt and the line, at the
// terminal's width; the moves are those of every ANSI terminal.
void lineeditor::eraseshownline() {
  const LineInfo* info = el_line(el_);
  if (info == nullptr || info->buffer == nullptr) return;
  const auto width = [](const char* from, const char* to) {
    std::size_t n = 0;
    for (const char* p = from; p < to; ++p)
      if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++n;
    return n;
  };
  winsize size{};
  const std::size_t columns =
      ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  const std::size_t prompt = width(prompt_.data(), prompt_.data() + prompt_.size());
  const std::size_t at = prompt + width(info->buffer, info->cursor);
  std::string moves = "\r";
  if (const std::size_t up = at / columns - prompt / columns; up > 0)
    moves += "\033[" + std::to_string(up) + "A";
  if (prompt % columns > 0) moves += "\033[" + std::to_string(prompt % columns) + "C";
  moves += "\033[J";
  std::fputs(moves.c_str(), stdout);
}

lineeditor& lineeditor::of(EditLine* el) {
  void* data = nullptr;
  el_get(el, EL_CLIENTDATA, &data);
  return *static_cast<lineeditor*>(data);
}

char* lineeditor::prompt(EditLine* el) { return of(el).prompt_.data(); }

unsigned char lineeditor::complete(EditLine* el, int) {
  lineeditor& self = of(el);
  if (!self.words_) return CC_REFRESH_BEEP;
  if (!self.cached_) self.cached_ = std::make_unique<std::vector<completion>>(self.words_());
  const LineInfo* info = el_line(el);
  const completionedit edit = completeword(
      std::string_view(info->buffer, static_cast<std::size_t>(info->cursor - info->buffer)),
      *self.cached_);
  if (!edit.choices.empty()) {
    std::string listing;
    for (const std::string& choice : edit.choices)
      listing += (listing.empty() ? "\n" : "  ") + choice;
    listing += '\n';
    std::fputs(listing.c_str(), stdout);
    return CC_REDISPLAY;
  }
  if (edit.erase == 0 && edit.insert.empty()) return CC_REFRESH_BEEP;
  if (edit.erase > 0) el_deletestr(el, static_cast<int>(edit.erase));
  if (!edit.insert.empty() && el_insertstr(el, edit.insert.c_str()) != 0) return CC_REFRESH_BEEP;
  return CC_REFRESH;
}

// Ctrl-C on a line with text clears it in two steps, so that the "^C"
// never stands over the text: the line is emptied and the editor redraws it
// (erasing the text wherever the cursor was), then a Ctrl-C pushed back into
// the input comes here again on the empty line, which writes "^C" after the
// prompt and starts the line again below.
unsigned char lineeditor::interrupt(EditLine* el, int) {
  lineeditor& self = of(el);
  const LineInfo* info = el_line(el);
  const bool empty = info->lastchar == info->buffer;
  if (self.clearing_) {
    self.clearing_ = false;
    std::fputs("^C\n", stdout);
    return CC_REDISPLAY;
  }
  if (empty && self.armed_) {
    std::fputs("^C", stdout);
    return CC_EOF;
  }
  self.armed_ = true;
  if (empty) {
    std::fputs("^C\n", stdout);
    return CC_REDISPLAY;
  }
  // The whole line goes, wherever the cursor is.
  el_cursor(el, static_cast<int>(info->lastchar - info->cursor));
  info = el_line(el);
  el_deletestr(el, static_cast<int>(info->cursor - info->buffer));
  self.clearing_ = true;
  el_push(el, "\003");
  return CC_REFRESH;
}

unsigned char lineeditor::suspend(EditLine* el, int) {
  el_set(el, EL_PREP_TERM, 0);
  kill(0, SIGTSTP);
  el_set(el, EL_PREP_TERM, 1);
  return CC_REDISPLAY;
}

// --- the console's side

completionscope::completionscope(state& st, completionwords words) : st_(st) {
  if (st_.io.editor) st_.io.editor->offer(std::move(words));
}

completionscope::~completionscope() {
  if (st_.io.editor) st_.io.editor->offer(nullptr);
}

void startlineeditor(state& st) {
  if (st.io.editor || st.io.in != &std::cin || st.io.out != &std::cout) return;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
  const char* term = std::getenv("TERM");
  if (!term || term[0] == '\0' || std::string_view(term) == "dumb") return;
  auto editor = std::make_shared<lineeditor>(st);
  if (editor->ready()) st.io.editor = std::move(editor);
}

void stoplineeditor(state& st) {
  if (!st.io.editor) return;
  if (!st.io.nohistory) st.io.editor->savehistoryfile();
  st.io.editor.reset();
}

int editorchar(state& st) { return st.io.editor->get(); }

void editorshowoutput(state& st) { st.io.editor->showoutput(); }

}  // namespace veltran
