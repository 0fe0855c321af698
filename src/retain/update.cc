#include "retain/update.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "check/index.h"
#include "dialogue/input.h"
#include "dialogue/lineeditor.h"
#include "kb/chains.h"
#include "print/printer.h"
#include "reader/lexer.h"
#include "reader/reader.h"

namespace veltran {

namespace {

// Why the reader could not read this text back as a string, or "".
std::string stringfault(const std::string& text) {
  if (text.size() > MAXNAME) return "is longer than 50 characters";
  if (text.find('\'') != std::string::npos) return "holds a single quote";
  if (text.find('\n') != std::string::npos) return "holds a line end";
  return "";
}

std::string itemsfault(const listitem* item, const std::string& field);

// Why the value could not be written to the case file and read back the
// same, or "" when it can.
std::string valuefault(short type, const std::string& text, float number, const listitem* list,
                       const std::string& field) {
  switch (type) {
    case STRINGTYPE: {
      std::string why = stringfault(text);
      return why.empty() ? "" : format("a string of %s %s", field.c_str(), why.c_str());
    }
    case SYMBOLTYPE:
      return isidentifier(text) ? ""
                                : format("the symbol %s of %s is not a name the case file can hold",
                                         text.c_str(), field.c_str());
    case NUMBERTYPE:
      return std::isfinite(number) ? "" : format("a number of %s is not finite", field.c_str());
    case LISTTYPE:
      return itemsfault(list, field);
    default:
      return format("a value of %s has no type", field.c_str());
  }
}

std::string itemsfault(const listitem* item, const std::string& field) {
  for (; item; item = item->next.get()) {
    std::string why = valuefault(item->type(), item->text(), item->number(), item->list(), field);
    if (!why.empty()) return why;
  }
  return "";
}

// Why the case could not be appended to the case file and read back at the
// next start, or "" when it can.
std::string casefault(const caseinst& c) {
  if (!c.problem) return "it has no problem values";
  if (!c.solution) return "it has no solution values";
  for (const fieldval* chain : {c.problem.get(), c.solution.get()})
    for (const fieldval* v = chain; v; v = v->next.get()) {
      if (!isidentifier(v->name))
        return format("the field name %s is not a name the case file can hold", v->name.c_str());
      std::string why = valuefault(v->type(), v->text(), v->number(), v->list(), v->name);
      if (!why.empty()) return why;
    }
  return "";
}

// Why the name cannot name a new case, or "" when it can.
std::string namefault(const std::string& name) {
  if (name.empty()) return "A case name cannot be empty\n";
  if (name.size() > MAXNAME) return "Casename is longer than 50 characters\n";
  if (iskeyword(name)) return format("Casename %s is a keyword\n", name.c_str());
  if (!isidentifier(name))
    return format("Casename %s must be a letter followed by letters, digits or _\n", name.c_str());
  return "";
}

bool writeall(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool readat(int fd, std::string& into, std::size_t size, off_t at) {
  into.resize(size);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, into.data() + done, size - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// How many of the file's last bytes a run keeps to tell whether the file
// still ends as it left it.
constexpr std::size_t TAILSIZE = 4096;

std::string lastbytes(std::string_view text) {
  return std::string(text.substr(text.size() > TAILSIZE ? text.size() - TAILSIZE : 0));
}

// Closes the descriptor, and so drops its lock, on every way out.
struct descriptor {
  int fd = -1;
  descriptor() = default;
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  ~descriptor() { reset(); }
  void reset(int to = -1) {
    if (fd >= 0) ::close(fd);
    fd = to;
  }
};

bool samefile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the file and locks it; again when the name was given to another
// file meanwhile, so that the lock is held on the file the name stands for.
// A file system without locks leaves the file open but unlocked.
bool openlocked(descriptor& file, const std::string& name, int flags, int how, struct stat& info) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    file.reset(::open(name.c_str(), flags | O_CLOEXEC));
    if (file.fd < 0) return false;
    while (::flock(file.fd, how) != 0 && errno == EINTR) {
    }
    struct stat named {};
    if (::fstat(file.fd, &info) != 0) return false;
    if (::stat(name.c_str(), &named) == 0 && samefile(info, named)) return true;
  }
  return file.fd >= 0;
}

// An append in progress is announced in a record that holds where the case
// file ended before it; a run killed in the middle of its write leaves the
// record behind, and the next run that locks the case file cuts the
// half-written case off again. The record is a file beside the case file,
// or, where the folder takes no new file (it is read-only to this run), an
// extended attribute of the case file itself: every run that opens the case
// file finds it there, whatever it may do with the folder, and a copy of the
// file that keeps its attributes is told apart by its identity.
std::string pendingname(const std::string& name) { return name + ".pending"; }

constexpr const char* RECORDATTRIBUTE = "user.veltran.pending";

void syncfolder(const std::string& name) {
  const std::string folder = std::filesystem::path(name).parent_path().string();
  descriptor dir;
  dir.reset(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) (void)::fsync(dir.fd);
}

// A record: the case file's identity, its size before the append and the
// text being appended, so that the cut is made only over bytes that are a
// beginning of that very text.
struct announcement {
  unsigned long long device = 0, inode = 0, size = 0;
  std::string text;
};

std::string recordtext(const struct stat& info, const std::string& casetext) {
  return format("%llu %llu %llu\n", static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino),
                static_cast<unsigned long long>(info.st_size)) +
         casetext;
}

bool parserecord(const std::string& record, announcement& a) {
  std::istringstream in(record);
  if (!(in >> a.device >> a.inode >> a.size) || in.get() != '\n') return false;
  a.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The record beside the file: 1 read, 0 none, -1 there but unreadable.
int readpendingfile(const std::string& name, std::string& record) {
  descriptor file;
  file.reset(::open(pendingname(name).c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
  record.clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 1;
    record.append(buf, static_cast<std::size_t>(n));
  }
}

// The record on the file: 1 read, 0 none (or a file system without
// attributes), -1 there but unreadable.
int readrecordattribute(int fd, std::string& record) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = ::fgetxattr(fd, RECORDATTRIBUTE, nullptr, 0);
    if (size < 0) return errno == ENODATA || errno == ENOTSUP ? 0 : -1;
    record.resize(static_cast<std::size_t>(size));
    const ssize_t n = ::fgetxattr(fd, RECORDATTRIBUTE, record.data(), record.size());
    if (n >= 0) {
      record.resize(static_cast<std::size_t>(n));
      return 1;
    }
    if (errno != ERANGE) return -1;  // ERANGE: it grew meanwhile
  }
  return -1;
}

bool withdraw(const std::string& name) {
  return ::unlink(pendingname(name).c_str()) == 0 || errno == ENOENT;
}

bool withdrawattribute(int fd) {
  return ::fremovexattr(fd, RECORDATTRIBUTE) == 0 || errno == ENODATA || errno == ENOTSUP;
}

// Where the file must be cut back to, when it is the file the record is
// about and what follows its old end is a part of the announced case and
// not the whole: the trace of an append stopped in its middle. Anything
// else there (the whole case, or text that is not the case's: the file was
// edited since) is left as it is.
bool tornat(int fd, const std::string& record, unsigned long long& cutto) {
  announcement a;
  struct stat info {};
  if (!parserecord(record, a) || ::fstat(fd, &info) != 0 ||
      static_cast<unsigned long long>(info.st_dev) != a.device ||
      static_cast<unsigned long long>(info.st_ino) != a.inode)
    return false;
  const auto now = static_cast<unsigned long long>(info.st_size);
  if (now <= a.size || now - a.size >= a.text.size()) return false;
  std::string tail;
  if (!readat(fd, tail, static_cast<std::size_t>(now - a.size), static_cast<off_t>(a.size)) ||
      a.text.compare(0, tail.size(), tail) != 0)
    return false;
  cutto = a.size;
  return true;
}

// Cuts the locked file back where a record says; false when it cannot be.
bool cutback(const std::string& name, int locked, const std::string& record) {
  unsigned long long size = 0;
  if (!tornat(locked, record, size)) return true;
  descriptor writable;
  writable.reset(::open(name.c_str(), O_WRONLY | O_CLOEXEC));
  struct stat w {}, l {};
  return writable.fd >= 0 && ::fstat(writable.fd, &w) == 0 && ::fstat(locked, &l) == 0 &&
         samefile(w, l) && ::ftruncate(writable.fd, static_cast<off_t>(size)) == 0 &&
         ::fsync(writable.fd) == 0;
}

// Under the exclusive lock: cuts off what an unfinished append left and
// removes its record. Names the record that stays (the cut cannot be made,
// or the record cannot be removed), or "": appending while a record stays
// could have the next run cut the new case off.
std::string settle(const std::string& name, int locked) {
  std::string record;
  // A record beside the file that cannot be read is about nothing that can
  // be settled: it is only removed.
  const int beside = readpendingfile(name, record);
  if (beside != 0 && !((beside < 0 || cutback(name, locked, record)) && withdraw(name)))
    return pendingname(name);
  const int on = readrecordattribute(locked, record);
  if (on != 0 && !(on > 0 && cutback(name, locked, record) && withdrawattribute(locked)))
    return format("the record kept on the file itself as %s", RECORDATTRIBUTE);
  return "";
}

// Where the record of an append in progress was put.
enum class recordplace { none, beside, on };

// Records the append before it is made, beside the file or else on it.
// `why` and `error` tell what failed when neither could be written.
recordplace announce(const std::string& name, int fd, const struct stat& info,
                     const std::string& casetext, std::string& why, int& error) {
  const std::string pending = pendingname(name);
  const std::string text = recordtext(info, casetext);
  descriptor file;
  file.reset(
      ::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.fd >= 0 && writeall(file.fd, text) && ::fsync(file.fd) == 0) {
    syncfolder(name);
    return recordplace::beside;
  }
  const int besideerror = errno;
  if (file.fd >= 0) {
    file.reset();
    ::unlink(pending.c_str());
  }
  if (::fsetxattr(fd, RECORDATTRIBUTE, text.data(), text.size(), 0) == 0) {
    if (::fsync(fd) == 0) return recordplace::on;
    (void)withdrawattribute(fd);
  }
  int onerror = errno;
  // An attribute is held to a block or so: with room left on the disk, a
  // refusal for room is one of the record's size.
  struct statvfs room {};
  const bool toolarge = onerror == E2BIG || (onerror == ENOSPC && ::fstatvfs(fd, &room) == 0 &&
                                             room.f_bavail > 16);
  const std::string onwhy =
      toolarge ? "the case is too large for the file's extended attributes" : std::strerror(onerror);
  if (toolarge) onerror = E2BIG;
  why = format("%s cannot be written (%s), nor can the record be kept on the file itself (%s)",
               pending.c_str(), std::strerror(besideerror), onwhy.c_str());
  // A full disk is told as such; the rest is a fault of permissions or of
  // the file system.
  error = besideerror == ENOSPC || besideerror == EDQUOT ? besideerror : onerror;
  return recordplace::none;
}

bool withdrawfrom(recordplace place, const std::string& name, int fd) {
  switch (place) {
    case recordplace::beside:
      return withdraw(name);
    case recordplace::on:
      return withdrawattribute(fd);
    default:
      return true;
  }
}

// Holds off SIGXFSZ in this thread while it lives, so that a write beyond the
// file-size limit fails with EFBIG instead of ending the process; the signal
// raised meanwhile is taken off again before the mask is restored.
class sizesignalheld {
 public:
  sizesignalheld() {
    sigemptyset(&only_);
    sigaddset(&only_, SIGXFSZ);
    held_ = ::pthread_sigmask(SIG_BLOCK, &only_, &saved_) == 0;
  }
  ~sizesignalheld() {
    if (!held_) return;
    if (!sigismember(&saved_, SIGXFSZ)) {
      const timespec none{0, 0};
      while (::sigtimedwait(&only_, nullptr, &none) == SIGXFSZ) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  sizesignalheld(const sizesignalheld&) = delete;
  sizesignalheld& operator=(const sizesignalheld&) = delete;

 private:
  sigset_t only_{}, saved_{};
  bool held_ = false;
};

// The names of the cases in text that other runs appended, or false when it
// is not a run of whole cases.
bool appendednames(std::string_view text, std::vector<std::string>& names) {
  std::istringstream in;
  std::ostringstream out, err;
  state scratch(in, out, err);
  std::vector<token> tokens;
  try {
    lexer lex(scratch, text);
    for (token t = lex.next(); t.code != tok::END; t = lex.next()) tokens.push_back(t);
  } catch (const exit_request&) {
    return false;
  }
  if (tokens.empty()) return true;
  const std::size_t n = tokens.size();
  if (tokens[0].code != tok::CASE || n < 2 || tokens[n - 2].code != tok::KWEND ||
      tokens[n - 1].code != ';')
    return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (tokens[i].code != tok::CASE) continue;
    if (i + 3 >= n || tokens[i + 1].code != tok::INSTANCE || tokens[i + 2].code != tok::IDENT ||
        tokens[i + 3].code != tok::IS)
      return false;
    names.emplace_back(tokens[i + 2].text);
  }
  return true;
}

void setmark(casefilemark& mark, const struct stat& info, unsigned long long size,
             std::string tail) {
  mark.known = true;
  mark.device = static_cast<unsigned long long>(info.st_dev);
  mark.inode = static_cast<unsigned long long>(info.st_ino);
  mark.size = size;
  mark.tail = lastbytes(tail);
}

// Under the exclusive lock: compares the file with what this run knows of it
// and takes in what other runs appended. "" when the file may be appended
// to, else why not.
std::string catchup(casefilemark& mark, int fd, const struct stat& info,
                    std::vector<std::string>& appended) {
  const auto size = static_cast<unsigned long long>(info.st_size);
  if (!mark.known) {  // not read through loadcasefile: the file is taken as it is now
    std::string tail;
    const std::size_t keep = static_cast<std::size_t>(std::min<unsigned long long>(size, TAILSIZE));
    if (!readat(fd, tail, keep, static_cast<off_t>(size - keep))) return "it cannot be read";
    setmark(mark, info, size, std::move(tail));
    return "";
  }
  if (static_cast<unsigned long long>(info.st_dev) != mark.device ||
      static_cast<unsigned long long>(info.st_ino) != mark.inode)
    return "it was replaced by another file";
  if (size < mark.size) return "it is shorter";
  std::string tail;
  if (!readat(fd, tail, mark.tail.size(), static_cast<off_t>(mark.size - mark.tail.size())) ||
      tail != mark.tail)
    return "it does not end as this run left it";
  if (size == mark.size) return "";
  std::string added;
  if (!readat(fd, added, static_cast<std::size_t>(size - mark.size),
              static_cast<off_t>(mark.size)) ||
      !appendednames(added, appended))
    return "what was added to it is not a run of whole cases";
  for (const std::string& name : appended) mark.othernames.insert(name);
  setmark(mark, info, size, mark.tail + added);
  return "";
}

// The end of every message about a case that did not reach the file.
std::string unstoredend(bool kept) {
  return kept ? "the case is kept for this run only\n" : "the case was not added\n";
}

std::string writefault(const std::string& name, int why, bool kept) {
  if (why == EFBIG)
    return format("Error - cannot write case file %s (the file-size limit was reached); ",
                  name.c_str()) +
           unstoredend(kept);
  return format("Error - cannot write case file %s (%s); ", name.c_str(), std::strerror(why)) +
         unstoredend(kept);
}

// Whether the failure is one of room: a full file system or the file-size
// limit.
bool noroom(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// Why the case lacks a value that the index needs, or "".
std::string indexfault(const state& st, const caseinst& c, const std::string& name) {
  for (const indexdef& d : st.kb.indexdefs) {
    const fieldval* v = c.problem.get();
    while (v != nullptr && v->name != d.name) v = v->next.get();
    if (v == nullptr)
      return format("Error - indexed field %s value undefined in case %s\n", d.name.c_str(),
                    name.c_str());
  }
  return "";
}

void namenewcase(state& st) {
  say(st, "\n\n\n");
  std::string name, message;
  for (;;) {
    say(st, "Enter a name for the case: ");
    readline(st, name, VALUEBUF);
    const addresult result = appendcase(st, *st.cs.workingcase, name, message);
    if (result == addresult::nametaken || result == addresult::badname) {
      say(st, message);
      continue;
    }
    say(st, "\n\n\n");
    switch (result) {
      case addresult::noindexvalue:
        fatal(st, message);
      case addresult::unsafe:
        say(st, message);
        break;
      case addresult::keptforrun:
        st.io.out->flush();
        *st.io.err << message;
        st.io.err->flush();
        break;
      default:
        break;
    }
    return;
  }
}

}  // namespace

void askaddcase(state& st) {
  say(st, "\n\n\n");
  const completionscope words(st, yesnowords);
  std::string answer;
  do {
    say(st, "Do you want to add the new case to the casebase? (yes,no): ");
    readline(st, answer, YESNOBUF);
  } while (answer != "yes" && answer != "no");
  if (answer == "no") return;
  if (!st.cs.workingcase) return;
  std::string why = casefault(*st.cs.workingcase);
  if (!why.empty()) {
    say(st, format("\nThis case cannot be added: %s\n", why.c_str()));
    return;
  }
  namenewcase(st);
}

int casenameexists(const state& st, const std::string& name) {
  for (const auto& c : st.kb.casebase)
    if (c->name == name) return 1;
  return 0;
}

addresult appendcase(state& st, const caseinst& c, const std::string& name, std::string& message,
                     const appendoptions& how) {
  message.clear();
  casefilemark& mark = st.io.casefile;
  if (casenameexists(st, name) || mark.othernames.count(name) != 0) {
    message = format("Casename %s already exists\n", name.c_str());
    return addresult::nametaken;
  }
  message = namefault(name);
  if (!message.empty()) return addresult::badname;
  const std::string why = casefault(c);
  if (!why.empty()) {
    message = format("This case cannot be added: %s\n", why.c_str());
    return addresult::unsafe;
  }
  message = indexfault(st, c, name);
  if (!message.empty()) return addresult::noindexvalue;

  // The text to append: lists in case-file syntax whatever the screen shows.
  std::unique_ptr<caseinst> copy = copycase(st, c);
  copy->name = name;
  const short saved = st.io.listexpansion;
  st.io.listexpansion = 0;
  std::ostringstream printed;
  st.io.casestream = &printed;
  printcase(st, copy.get());
  st.io.casestream = st.io.out;
  st.io.listexpansion = saved;
  const std::string text = printed.str();

  const bool kept = how.keepunstored;
  const std::string& file = st.io.casefilename;
  descriptor fd;
  struct stat info {};
  std::string fault;
  int error = 0;  // what the system said of the failure that left the case out of the file
  if (!openlocked(fd, file, O_RDWR | O_APPEND, LOCK_EX, info)) {
    error = errno;
    fault = format("Error - cannot open case file %s for appending (%s); ", file.c_str(),
                   std::strerror(error)) +
            unstoredend(kept);
  } else {
    const std::string staying = settle(file, fd.fd);
    const bool settled = staying.empty();
    if (::fstat(fd.fd, &info) != 0) info = {};
    std::vector<std::string> appended;
    const std::string changed = settled ? catchup(mark, fd.fd, info, appended) : "";
    if (std::find(appended.begin(), appended.end(), name) != appended.end()) {
      message = format("Casename %s already exists\n", name.c_str());
      return addresult::nametaken;
    }
    if (!settled)
      fault = format(
                  "Error - an unfinished append to case file %s cannot be settled (%s cannot "
                  "be removed); ",
                  file.c_str(), staying.c_str()) +
              unstoredend(kept);
    else if (!changed.empty())
      fault = format("Error - case file %s has changed since this run read it (%s); ",
                     file.c_str(), changed.c_str()) +
              unstoredend(kept);
  }

  if (fault.empty()) {
    sizesignalheld held;
    std::string unprotected;
    const recordplace place = announce(file, fd.fd, info, text, unprotected, error);
    if (place == recordplace::none) {
      // Never an append without a way back: stopped in its middle, it
      // would leave a file that no later run starts on.
      fault = format("Error - cannot protect the append to case file %s (%s); ", file.c_str(),
                     unprotected.c_str()) +
              unstoredend(kept);
    } else {
      if (how.beforewrite) how.beforewrite(fd.fd, text);
      bool written = writeall(fd.fd, text) && ::fsync(fd.fd) == 0;
      if (!written) error = errno;
      if (written && !withdrawfrom(place, file, fd.fd)) {
        written = false;  // the next run would cut the case off: cut it now
        error = errno;
      }
      // The record stays while the cut cannot be made, so that the next run
      // makes it.
      if (!written && ::ftruncate(fd.fd, static_cast<off_t>(info.st_size)) == 0)
        withdrawfrom(place, file, fd.fd);
      if (written)
        setmark(mark, info, static_cast<unsigned long long>(info.st_size) + text.size(),
                mark.tail + text);
      else
        fault = writefault(file, error, kept);
    }
  }
  message = fault;
  if (!fault.empty() && !kept) return noroom(error) ? addresult::nostorage : addresult::notstored;

  makepermanent(*copy);  // the casebase outlives any query's transient texts
  st.kb.casebase.push_front(std::move(copy));
  indexcase(st);
  return fault.empty() ? addresult::added : addresult::keptforrun;
}

bool loadcasefile(state& st, casetext& text) {
  const std::string& name = st.io.casefilename;
  descriptor fd;
  struct stat info {};
  if (!openlocked(fd, name, O_RDONLY, LOCK_SH, info)) return text.load(name);
  std::string record;
  if (::access(pendingname(name).c_str(), F_OK) == 0 ||
      readrecordattribute(fd.fd, record) != 0) {
    while (::flock(fd.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    (void)settle(name, fd.fd);  // what cannot be settled now, the next append refuses
    (void)::fstat(fd.fd, &info);
  }
  // The text is read through the locked descriptor, so it is the file
  // whose identity the mark keeps.
  if (!text.load(fd.fd)) return false;
  if (S_ISREG(info.st_mode)) {
    const std::string_view all = text.view();
    setmark(st.io.casefile, info, all.size(), std::string(lastbytes(all)));
    st.io.casefile.othernames.clear();
  }
  return true;
}

std::string unfinishedappendnote(const std::string& filename) {
  descriptor fd;
  fd.reset(::open(filename.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return "";
  // Under a shared lock when one can be had at once: the caller may hold
  // the file's lock itself, through the text it read.
  (void)::flock(fd.fd, LOCK_SH | LOCK_NB);
  std::string record;
  unsigned long long size = 0;
  const char* where = nullptr;
  if (readpendingfile(filename, record) > 0 && tornat(fd.fd, record, size))
    where = "beside";
  else if (readrecordattribute(fd.fd, record) > 0 && tornat(fd.fd, record, size))
    where = "on";
  if (where == nullptr) return "";
  const std::string pending = pendingname(filename);
  if (where[0] == 'b')
    return format(
        "Note - case file %s ends in a case that a run was stopped in the middle of "
        "appending; %s holds where the file ended before, and the next run with write access "
        "to the file and its folder cuts the unfinished case off (by hand: truncate -s %llu %s, "
        "then remove %s)\n",
        filename.c_str(), pending.c_str(), size, filename.c_str(), pending.c_str());
  return format(
      "Note - case file %s ends in a case that a run was stopped in the middle of appending; "
      "its extended attribute %s holds where the file ended before, and the next run with write "
      "access to the file cuts the unfinished case off (by hand: truncate -s %llu %s)\n",
      filename.c_str(), RECORDATTRIBUTE, size, filename.c_str());
}

void resetweights(state& st) { st.cs.weights.clear(); }

void endconsultation(state& st) {
  st.cs.candidates.clear();
  st.cs.usercase.reset();
  st.cs.retrievedcase = nullptr;
  st.cs.workingcase = nullptr;
  st.cs.workingcopy.reset();
  st.cs.reselected.clear();
  resetweights(st);
  st.io.casestream = st.io.out;
}

}  // namespace veltran
