// The case file when several runs add cases to it, when a run is killed in
// the middle of an append, and under a file-size limit. Runs are whole
// processes (forked, running the shell in-process over pipes), or states of
// their own in this process: the lock is taken on a descriptor of each
// append's own, so two states exclude each other as two processes do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "reader/casetext.h"
#include "retain/permissions.h"
#include "retain/update.h"
#include "support/fixture.h"

namespace veltran {
namespace {

namespace fs = std::filesystem;
using veltran::testing::asuser;
using veltran::testing::harness;

const char* const casefile = R"(case definition is
  field kind type is (alpha, beta);
  field size type is number;
end;
index definition is
  index on kind;
end;
case instance c1 is
  kind = alpha;
  size = 1;
solution is
  advice = 'rest';
end;
)";

// A consultation of the shell over the file above that ends at the name
// prompt: problem entry, retrieval by weights, the question answered yes.
std::string consultation(int size) { return "1\n1\n" + std::to_string(size) + "\nyes\nyes\n"; }

std::string readfile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void writefile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct casefolder {
  fs::path dir;
  fs::path file;
  casefolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() /
          (std::string("veltran-writers-") + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = dir / "kb.case";
    writefile(file, casefile);
  }
  ~casefolder() { fs::remove_all(dir); }
};

// Output and input streams over a descriptor, for a child's console.
class fdbuf : public std::streambuf {
 public:
  explicit fdbuf(int fd) : fd_(fd) { setg(in_, in_, in_); }

 protected:
  int overflow(int c) override {
    if (c == EOF) return 0;
    const char ch = static_cast<char>(c);
    return ::write(fd_, &ch, 1) == 1 ? c : EOF;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd_, s + done, static_cast<std::size_t>(n - done));
      if (w <= 0) return done;
      done += w;
    }
    return done;
  }
  int underflow() override {
    const ssize_t n = ::read(fd_, in_, sizeof in_);
    if (n <= 0) return EOF;
    setg(in_, in_, in_ + n);
    return static_cast<unsigned char>(in_[0]);
  }

 private:
  int fd_;
  char in_[512];
};

// A shell run on the file in a child process, with its console on pipes.
struct shellrun {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
  std::string output;
  std::size_t seen = 0;  // where waitfor goes on looking

  // `limit`: the child's file-size limit in bytes, none when 0.
  explicit shellrun(const fs::path& file, rlim_t limit = 0) {
    int i[2], o[2], e[2];
    if (::pipe(i) != 0 || ::pipe(o) != 0 || ::pipe(e) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(i[1]);
      ::close(o[0]);
      ::close(e[0]);
      if (limit != 0) {
        const rlimit r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
      }
      fdbuf ib(i[0]), ob(o[1]), eb(e[1]);
      std::istream cin(&ib);
      std::ostream cout(&ob), cerr(&eb);
      const std::string name = file.string();
      const char* argv[] = {"veltran", name.c_str(), nullptr};
      const int code = run(2, argv, cin, cout, cerr);
      cout.flush();
      cerr.flush();
      ::_exit(code);
    }
    ::close(i[0]);
    ::close(o[1]);
    ::close(e[1]);
    in = i[1];
    out = o[0];
    err = e[0];
  }
  ~shellrun() {
    for (int fd : {in, out, err})
      if (fd >= 0) ::close(fd);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  void type(const std::string& text) const {
    ASSERT_EQ(::write(in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Reads the child's output until `text` appears after what earlier calls
  // found (at most 20 s); false when the output ends or the time is up.
  bool waitfor(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const std::size_t at = output.find(text, seen);
      if (at != std::string::npos) {
        seen = at + text.size();
        return true;
      }
      pollfd p{out, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) return false;
      output.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Closes the input, reads the rest and returns the exit code, or -1 when
  // the child did not end by itself within 20 s.
  int finish(std::string* errors = nullptr) {
    ::close(in);
    in = -1;
    waitfor(std::string(1, '\0'));  // reads to the end of the output
    std::string e;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err, buf, sizeof buf)) > 0) e.append(buf, static_cast<std::size_t>(n));
    if (errors) *errors = e;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) return -1;
      ::usleep(1000);
    }
    pid = -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
  }
};

// The names of the stored cases of a start on the file, in file order;
// empty with the errors in `errors` when the shell cannot start on it.
std::vector<std::string> startnames(const fs::path& file, std::string* errors = nullptr) {
  harness h;
  h.st.io.casefilename = file.string();
  casetext text;
  std::vector<std::string> names;
  const int code = h.ends([&] {
    if (!loadcasefile(h.st, text)) fatal(h.st, "not found\n");
    startup(h.st, text);
  });
  if (errors) *errors = h.err.str();
  if (code != -1) return names;
  for (const auto& c : h.st.kb.casebase) names.push_back(c->name);
  return names;
}

// A run of its own in this process, started on the file.
struct inprocess {
  harness h;
  casetext text;
  explicit inprocess(const fs::path& file) {
    h.st.io.casefilename = file.string();
    const int code = h.ends([&] {
      if (!loadcasefile(h.st, text)) fatal(h.st, "not found\n");
      startup(h.st, text);
    });
    EXPECT_EQ(code, -1) << h.err.str();
  }
  addresult add(const std::string& name, std::string& message, const appendoptions& how = {}) {
    return appendcase(h.st, *h.st.kb.casebase.back(), name, message, how);
  }
};

// Gives a path the mode for the scope's length, and the old one back.
struct modescope {
  fs::path path;
  fs::perms before;
  modescope(const fs::path& p, fs::perms mode) : path(p), before(fs::status(p).permissions()) {
    fs::permissions(path, mode);
  }
  ~modescope() { fs::permissions(path, before); }
};

constexpr auto readonlyfolder = fs::perms::owner_read | fs::perms::owner_exec |
                                fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
constexpr auto readonlyfile = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

const char* const recordattribute = "user.veltran.pending";

bool hasrecordattribute(const fs::path& file) {
  return ::getxattr(file.c_str(), recordattribute, nullptr, 0) >= 0;
}

appendoptions asaservice() {
  appendoptions how;
  how.keepunstored = false;
  return how;
}

const std::string menu = "Enter choice (1,2,3 or 4): ";

TEST(CaseFileLimits, FileSizeLimitLeavesTheFileAsItWasAndTheRunGoesOn) {
  // Limits that stop the write before its first byte and in its middle.
  for (rlim_t room : {rlim_t{0}, rlim_t{10}}) {
    casefolder folder;
    const std::string before = readfile(folder.file);
    shellrun shell(folder.file, before.size() + room);
    shell.type(consultation(5) + "big\n");
    ASSERT_TRUE(shell.waitfor("Enter a name for the case: \n\n\n")) << shell.output;
    ASSERT_TRUE(shell.waitfor(menu)) << shell.output;
    // The same run goes on, with the case it kept in its casebase.
    shell.type(consultation(6) + "big\nbig2\n4\n");
    std::string errors;
    EXPECT_EQ(shell.finish(&errors), 0) << "room " << room << "\n" << errors;
    EXPECT_NE(shell.output.find("Casename big already exists\n", shell.seen), std::string::npos);
    const std::string message = "Error - cannot write case file " + folder.file.string() +
                                " (the file-size limit was reached); the case is kept for this "
                                "run only\n";
    EXPECT_EQ(errors, message + message);
    EXPECT_EQ(readfile(folder.file), before) << "room " << room;
    EXPECT_FALSE(fs::exists(folder.file.string() + ".pending"));
  }
}

TEST(CaseFileWriters, NameAddedByAnotherRunIsRefusedAndAskedAgain) {
  casefolder folder;
  shellrun first(folder.file);
  first.type(consultation(5));
  ASSERT_TRUE(first.waitfor("Enter a name for the case: ")) << first.output;

  // Another run, started after the first, adds the name while the first
  // one's user is still typing.
  shellrun second(folder.file);
  second.type(consultation(6) + "fuserwarranty\n4\n");
  EXPECT_EQ(second.finish(), 0);

  const std::size_t asked = first.output.size();
  first.type("fuserwarranty\n");
  ASSERT_TRUE(first.waitfor("Enter a name for the case: ")) << first.output;
  EXPECT_EQ(first.output.substr(asked),
            "Casename fuserwarranty already exists\nEnter a name for the case: ");
  // Refused again later in the same run, after the file has moved on.
  first.type("fuser2\n");
  ASSERT_TRUE(first.waitfor(menu));
  first.type(consultation(7) + "fuserwarranty\nfuser3\n4\n");
  std::string errors;
  EXPECT_EQ(first.finish(&errors), 0) << errors;
  EXPECT_EQ(errors, "");
  EXPECT_NE(first.output.find("Casename fuserwarranty already exists\n", asked + 40),
            std::string::npos);

  EXPECT_EQ(startnames(folder.file),
            (std::vector<std::string>{"c1", "fuserwarranty", "fuser2", "fuser3"}));
}

TEST(CaseFileWriters, ConsoleOfASingleRunIsAsBefore) {
  // No other run: the dialogue and the file are those of the shell alone.
  casefolder folder;
  shellrun shell(folder.file);
  shell.type(consultation(5) + "c1\nnew\n4\n");
  std::string errors;
  EXPECT_EQ(shell.finish(&errors), 0);
  EXPECT_EQ(errors, "");
  EXPECT_NE(shell.output.find("Enter a name for the case: Casename c1 already exists\n"
                              "Enter a name for the case: \n\n\n"),
            std::string::npos);
  EXPECT_EQ(readfile(folder.file), std::string(casefile) +
                                       "\n\ncase instance new is\n\n\tkind = alpha;\n\tsize = "
                                       "5.00000;\n\nsolution is\n\n\tadvice = 'rest';\n\nend;\n");
}

TEST(CaseFileWriters, FileChangedOtherwiseSinceStartIsNotAppendedTo) {
  const std::string text = casefile;
  const std::string appended =
      "\n\ncase instance other is\n  kind = beta;\n  size = 2;\n"
      "solution is\n  advice = 'x';\nend;\n";
  const struct {
    const char* what;
    void (*change)(const fs::path&, const std::string&, const std::string&);
    const char* why;
  } table[] = {
      {"shortened",
       [](const fs::path& f, const std::string& t, const std::string&) {
         writefile(f, t.substr(0, t.size() - 1));
       },
       "it is shorter"},
      {"replaced by a copy",
       [](const fs::path& f, const std::string& t, const std::string&) {
         writefile(f.string() + ".new", t);
         fs::rename(f.string() + ".new", f);
       },
       "it was replaced by another file"},
      {"edited at its end",
       [](const fs::path& f, const std::string& t, const std::string&) {
         std::string edited = t;
         edited[edited.size() - 3] = 'N';  // "eNd;"
         writefile(f, edited);
       },
       "it does not end as this run left it"},
      {"edited before a case was appended",
       [](const fs::path& f, const std::string& t, const std::string& a) {
         std::string edited = t;
         edited[edited.size() - 20] = 'x';
         writefile(f, edited + a);
       },
       "it does not end as this run left it"},
      {"given text that is not a case",
       [](const fs::path& f, const std::string& t, const std::string&) {
         writefile(f, t + "\nfield x type is string;\n");
       },
       "what was added to it is not a run of whole cases"},
      {"given half a case",
       [](const fs::path& f, const std::string& t, const std::string& a) {
         writefile(f, t + a.substr(0, a.size() / 2));
       },
       "what was added to it is not a run of whole cases"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    casefolder folder;
    inprocess run(folder.file);
    row.change(folder.file, text, appended);
    const std::string changed = readfile(folder.file);
    for (const char* name : {"kept", "kept2"}) {  // and still so at the next add
      std::string message;
      EXPECT_EQ(run.add(name, message), addresult::keptforrun);
      EXPECT_EQ(message, "Error - case file " + folder.file.string() +
                             " has changed since this run read it (" + row.why +
                             "); the case is kept for this run only\n");
      EXPECT_EQ(readfile(folder.file), changed);
      EXPECT_EQ(run.h.st.kb.casebase.front()->name, name);
      EXPECT_EQ(run.h.st.kb.indexdefs.front().entries.front().cases.front()->name, name);
    }
  }
}

TEST(CaseFileWriters, CasesAppendedByAnotherRunAreRefusedByNameOnly) {
  casefolder folder;
  inprocess first(folder.file);
  inprocess second(folder.file);
  std::string message;
  ASSERT_EQ(second.add("a", message), addresult::added) << message;
  ASSERT_EQ(second.add("b", message), addresult::added) << message;

  for (const char* name : {"a", "b"}) {
    EXPECT_EQ(first.add(name, message), addresult::nametaken);
    EXPECT_EQ(message, std::string("Casename ") + name + " already exists\n");
  }
  // Nothing of the refused adds, nor the other run's cases, entered this run.
  EXPECT_EQ(first.h.st.kb.casebase.size(), 1u);
  ASSERT_EQ(first.add("c", message), addresult::added) << message;
  EXPECT_EQ(first.h.st.kb.casebase.size(), 2u);
  // The other run sees the first one's case in turn, and names added after
  // the first catch-up are still refused.
  EXPECT_EQ(second.add("c", message), addresult::nametaken);
  EXPECT_EQ(first.add("a", message), addresult::nametaken);
  // Names the console asks again for are refused before the file is locked.
  EXPECT_EQ(first.add("case", message), addresult::badname);
  EXPECT_EQ(message, "Casename case is a keyword\n");
  EXPECT_EQ(startnames(folder.file), (std::vector<std::string>{"c1", "a", "b", "c"}));
}

TEST(CaseFileWriters, CaseWithoutIndexedValueChangesNothing) {
  casefolder folder;
  inprocess run(folder.file);
  caseinst source;
  source.name = "c";
  source.problem = std::make_unique<fieldval>();
  source.problem->name = "size";
  source.problem->setnumber(3);
  source.solution = std::make_unique<fieldval>();
  source.solution->name = "advice";
  source.solution->setstring("x");
  std::string message;
  EXPECT_EQ(appendcase(run.h.st, source, "noindex", message), addresult::noindexvalue);
  EXPECT_EQ(message, "Error - indexed field kind value undefined in case noindex\n");
  source.solution->setstring("it's");
  EXPECT_EQ(appendcase(run.h.st, source, "quote", message), addresult::unsafe);
  EXPECT_EQ(run.h.st.kb.casebase.size(), 1u);
  EXPECT_EQ(readfile(folder.file), casefile);
}

TEST(CaseFileWriters, UnfinishedAppendOfAKilledRunIsCutOff) {
  // What a run killed in the middle of its write leaves: the announcement
  // of where the file ended, and half a case after that.
  casefolder folder;
  struct stat info {};
  ASSERT_EQ(::stat(folder.file.c_str(), &info), 0);
  const std::string pending = folder.file.string() + ".pending";
  const std::string whole =
      "\n\ncase instance half is\n\n\tkind = alpha;\n\nsolution is\n\n\tx = 1;\n\nend;\n";
  const std::string announcement = std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) +
                                   " " + std::to_string(info.st_size) + "\n" + whole;
  const std::string half = whole.substr(0, 30);

  // At start-up.
  writefile(pending, announcement);
  writefile(folder.file, std::string(casefile) + half);
  EXPECT_EQ(startnames(folder.file), std::vector<std::string>{"c1"});
  EXPECT_EQ(readfile(folder.file), casefile);
  EXPECT_FALSE(fs::exists(pending));

  // At the append of a run that was started before the other one died.
  inprocess run(folder.file);
  writefile(pending, announcement);
  writefile(folder.file, std::string(casefile) + half);
  std::string message;
  EXPECT_EQ(run.add("whole", message), addresult::added) << message;
  EXPECT_EQ(startnames(folder.file), (std::vector<std::string>{"c1", "whole"}));
  EXPECT_FALSE(fs::exists(pending));

  // An announcement about another file (the case file was replaced since)
  // is dropped without touching the file.
  writefile(pending, "1 2 3\n");
  const std::string now = readfile(folder.file);
  EXPECT_EQ(startnames(folder.file), (std::vector<std::string>{"c1", "whole"}));
  EXPECT_EQ(readfile(folder.file), now);
  EXPECT_FALSE(fs::exists(pending));

  // An announcement that cannot be removed (here a folder of that name) is
  // never appended after: the next run would cut the case off.
  fs::create_directory(pending);
  inprocess blocked(folder.file);
  EXPECT_EQ(blocked.add("blocked", message), addresult::keptforrun);
  EXPECT_EQ(message, "Error - an unfinished append to case file " + folder.file.string() +
                         " cannot be settled (" + pending +
                         " cannot be removed); the case is kept for this run only\n");
  EXPECT_EQ(readfile(folder.file), now);
}

TEST(CaseFileWriters, TextAfterAStaleAnnouncementThatIsNotTheCaseIsKept) {
  // A run died during its append and the file was then edited by hand:
  // what follows the announced end is not a beginning of the announced
  // case, so nothing is cut off.
  casefolder folder;
  struct stat info {};
  ASSERT_EQ(::stat(folder.file.c_str(), &info), 0);
  const std::string pending = folder.file.string() + ".pending";
  const std::string whole =
      "\n\ncase instance half is\n\n\tkind = alpha;\n\nsolution is\n\n\tx = 1;\n\nend;\n";
  writefile(pending, std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " " +
                         std::to_string(info.st_size) + "\n" + whole);
  const std::string handwritten = std::string(casefile) + "\n\ncase instance byhand is";
  writefile(folder.file, handwritten);
  startnames(folder.file);
  EXPECT_EQ(readfile(folder.file), handwritten);
  EXPECT_FALSE(fs::exists(pending));
}

TEST(CaseFileWriters, ManyConcurrentRunsLoseNoCase) {
  casefolder folder;
  const int runs = 8, each = 6;
  std::vector<std::unique_ptr<shellrun>> shells;
  for (int r = 0; r < runs; ++r) shells.push_back(std::make_unique<shellrun>(folder.file));
  // All started on the same file before any adds; then all add at once.
  for (auto& s : shells) ASSERT_TRUE(s->waitfor(menu));
  for (int r = 0; r < runs; ++r) {
    std::string input;
    for (int k = 0; k < each; ++k)
      input += consultation(k) + "r" + std::to_string(r) + "k" + std::to_string(k) + "\n";
    shells[static_cast<std::size_t>(r)]->type(input + "4\n");
  }
  for (auto& s : shells) {
    std::string errors;
    EXPECT_EQ(s->finish(&errors), 0) << errors;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(s->output.find("already exists"), std::string::npos);
  }
  std::vector<std::string> names = startnames(folder.file);
  std::vector<std::string> expected{"c1"};
  for (int r = 0; r < runs; ++r)
    for (int k = 0; k < each; ++k)
      expected.push_back("r" + std::to_string(r) + "k" + std::to_string(k));
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// Adds cases named PREFIX0, PREFIX1, ... through the entry point in a child
// and reports each one done on `done` after it was added.
pid_t adder(const fs::path& file, const std::string& prefix, int done) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  inprocess run(file);
  std::string message;
  for (int i = 0; i < 10000; ++i) {
    const std::string name = prefix + std::to_string(i);
    if (run.add(name, message) != addresult::added) ::_exit(3);
    const std::string line = name + "\n";
    if (::write(done, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(4);
  }
  ::_exit(0);
}

TEST(CaseFileWriters, WritersKilledAtRandomMomentsLeaveAFileThatStarts) {
  casefolder folder;
  std::mt19937 random(20261224);
  std::vector<std::string> reported;
  int interrupted = 0;  // rounds that killed a writer in the middle of an append
  for (int round = 0; round < 25; ++round) {
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < 3; ++w)
      writers.push_back(
          adder(folder.file, "w" + std::to_string(round) + "x" + std::to_string(w) + "n", done[1]));
    ::close(done[1]);
    ::usleep(std::uniform_int_distribution<useconds_t>(1000, 30000)(random));
    for (pid_t w : writers) {
      ::kill(w, SIGKILL);
      ::usleep(std::uniform_int_distribution<useconds_t>(0, 2000)(random));
    }
    for (pid_t w : writers) ::waitpid(w, nullptr, 0);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(done[0], buf, sizeof buf)) > 0)
      text.append(buf, static_cast<std::size_t>(n));
    ::close(done[0]);
    std::istringstream lines(text);
    for (std::string name; std::getline(lines, name);) reported.push_back(name);

    if (fs::exists(folder.file.string() + ".pending")) ++interrupted;
    // The shell starts on the file, and every case reported done is in it.
    std::string errors;
    std::vector<std::string> names = startnames(folder.file, &errors);
    ASSERT_FALSE(names.empty()) << "round " << round << ": " << errors;
    std::sort(names.begin(), names.end());
    for (const std::string& name : reported)
      ASSERT_TRUE(std::binary_search(names.begin(), names.end(), name))
          << "round " << round << ": " << name << " was reported added and is lost";
  }
  EXPECT_FALSE(reported.empty());
  RecordProperty("reported", static_cast<int>(reported.size()));
  RecordProperty("interrupted", interrupted);
}

}  // namespace
}  // namespace veltran

namespace veltran {
namespace {

// A run in a child, on a read-only folder, stopped by SIGKILL when `cut`
// bytes of its case are written (the case is named "torn").
void killedinappend(const fs::path& file, std::size_t cut) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    asuser user;
    inprocess run(file);
    appendoptions how;
    how.beforewrite = [cut](int fd, const std::string& text) {
      if (::write(fd, text.data(), std::min(cut, text.size())) < 0) ::_exit(5);
      ::kill(::getpid(), SIGKILL);
    };
    std::string message;
    run.add("torn", message, how);
    ::_exit(6);  // the append went by without being stopped
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

TEST(CaseFileProtection, AppendKilledInAReadOnlyFolderIsRepairedByEveryLaterRun) {
  // The whole case is 80 bytes or so: cut after its first byte, in its
  // middle, and one byte short of its end (which ends the file at "end;").
  for (std::size_t cut : {std::size_t{1}, std::size_t{30}, std::size_t{0}}) {
    SCOPED_TRACE(cut);
    casefolder folder;
    {
      inprocess earlier(folder.file);
      std::string message;
      ASSERT_EQ(earlier.add("earlier", message), addresult::added) << message;
    }
    const std::string before = readfile(folder.file);
    modescope folderstays(folder.dir, readonlyfolder);
    std::size_t wanted = cut;
    if (cut == 0) {  // one byte short of the end: the text's size, found by a dry run
      std::string text;
      inprocess probe(folder.file);
      appendoptions how;
      how.beforewrite = [&text](int, const std::string& t) {
        text = t;
        throw std::runtime_error("stop");
      };
      std::string message;
      asuser user;
      EXPECT_THROW(probe.add("torn", message, how), std::runtime_error);
      ASSERT_FALSE(text.empty());
      wanted = text.size() - 1;
    }
    killedinappend(folder.file, wanted);
    // The record is on the file, for the folder took none beside it.
    EXPECT_EQ(readfile(folder.file).size(), before.size() + wanted);
    EXPECT_FALSE(fs::exists(folder.file.string() + ".pending"));
    EXPECT_TRUE(hasrecordattribute(folder.file));

    // Every later start works, in the read-only folder, and cuts it off.
    asuser user;
    std::string errors;
    EXPECT_EQ(startnames(folder.file, &errors), (std::vector<std::string>{"c1", "earlier"}))
        << errors;
    EXPECT_EQ(readfile(folder.file), before);
    EXPECT_FALSE(hasrecordattribute(folder.file));
    // And appends go on there, protected the same way.
    inprocess later(folder.file);
    std::string message;
    EXPECT_EQ(later.add("torn", message), addresult::added) << message;
    EXPECT_FALSE(hasrecordattribute(folder.file));
    EXPECT_EQ(startnames(folder.file), (std::vector<std::string>{"c1", "earlier", "torn"}));
  }
}

TEST(CaseFileProtection, NoAppendWithoutARecord) {
  // A read-only folder and a case too large for the file's attributes
  // (over 64 KiB, the most any file system holds): neither record can be
  // written.
  std::string big = "case definition is\n  field kind type is (alpha, beta);\nend;\n"
                    "index definition is\n  index on kind;\nend;\n"
                    "case instance c1 is\n  kind = alpha;\nsolution is\n  notes = [";
  for (int i = 0; i < 10000; ++i) big += " 1";
  big += "];\nend;\n";
  casefolder folder;
  writefile(folder.file, big);
  modescope folderstays(folder.dir, readonlyfolder);
  asuser user;
  const std::string file = folder.file.string();
  const std::string why = "Error - cannot protect the append to case file " + file + " (" + file +
                          ".pending cannot be written (Permission denied), nor can the record be "
                          "kept on the file itself (the case is too large for the file's "
                          "extended attributes)); ";
  inprocess console(folder.file);
  std::string message;
  EXPECT_EQ(console.add("big", message), addresult::keptforrun);
  EXPECT_EQ(message, why + "the case is kept for this run only\n");
  EXPECT_EQ(console.h.st.kb.casebase.front()->name, "big");
  inprocess service(folder.file);
  EXPECT_EQ(service.add("big", message, asaservice()), addresult::notstored);
  EXPECT_EQ(message, why + "the case was not added\n");
  EXPECT_EQ(service.h.st.kb.casebase.size(), 1u);
  EXPECT_EQ(readfile(folder.file), big);
  EXPECT_FALSE(hasrecordattribute(folder.file));
}

// A file-size limit for the scope's length.
struct sizelimit {
  rlimit before{};
  explicit sizelimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before);
    const rlimit r{bytes, before.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  ~sizelimit() { ::setrlimit(RLIMIT_FSIZE, &before); }
};

TEST(CaseFileService, AServiceKeepsNothingItCouldNotStoreAndTheRetrySucceeds) {
  struct fault {
    const char* what;
    std::function<std::shared_ptr<void>(const fs::path&)> make;  // undone when released
    addresult service;
    std::string says;  // after "Error - "
  };
  const fault table[] = {
      {"file made read-only",
       [](const fs::path& f) { return std::make_shared<modescope>(f, readonlyfile); },
       addresult::notstored, "cannot open case file FILE for appending (Permission denied)"},
      {"file moved away",
       [](const fs::path& f) {
         fs::rename(f, f.string() + ".away");
         return std::shared_ptr<void>(nullptr, [f](void*) { fs::rename(f.string() + ".away", f); });
       },
       addresult::notstored, "cannot open case file FILE for appending (No such file or directory)"},
      {"file-size limit reached",
       [](const fs::path& f) { return std::make_shared<sizelimit>(fs::file_size(f) + 10); },
       addresult::nostorage, "cannot write case file FILE (the file-size limit was reached)"},
  };
  for (const fault& row : table) {
    SCOPED_TRACE(row.what);
    casefolder folder;
    std::string says = row.says;
    says.replace(says.find("FILE"), 4, folder.file.string());
    inprocess service(folder.file), console(folder.file);
    const std::string before = readfile(folder.file);
    std::string message;
    {
      asuser user;
      auto undo = row.make(folder.file);
      for (int attempt = 0; attempt < 2; ++attempt) {  // the same name again: the same answer
        EXPECT_EQ(service.add("new", message, asaservice()), row.service);
        EXPECT_EQ(message, "Error - " + says + "; the case was not added\n");
      }
      EXPECT_EQ(casenameexists(service.h.st, "new"), 0);
      EXPECT_EQ(service.h.st.kb.casebase.size(), 1u);
      EXPECT_EQ(service.h.st.kb.indexdefs.front().entries.front().cases.size(), 1u);
      // The console keeps it for the run, as it always did.
      EXPECT_EQ(console.add("new", message), addresult::keptforrun);
      EXPECT_EQ(message, "Error - " + says + "; the case is kept for this run only\n");
      EXPECT_EQ(console.add("new", message), addresult::nametaken);
    }
    EXPECT_EQ(readfile(folder.file), before);
    EXPECT_FALSE(fs::exists(folder.file.string() + ".pending"));
    // Once the file can be written again, the service adds the same name.
    EXPECT_EQ(service.add("new", message, asaservice()), addresult::added) << message;
    EXPECT_EQ(service.h.st.kb.casebase.front()->name, "new");
    EXPECT_EQ(startnames(folder.file), (std::vector<std::string>{"c1", "new"}));
  }
}

// A run of the program in this process: its exit code, and what it wrote
// to the error stream.
int program(std::vector<std::string> args, const std::string& input, std::string& errors) {
  std::vector<const char*> argv{"veltran"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::istringstream in(input);
  std::ostringstream out, err;
  const int code = run(static_cast<int>(argv.size()) - 1, argv.data(), in, out, err);
  errors = err.str();
  return code;
}

TEST(CaseFileProtection, UnfinishedAppendSeenWithoutWriteAccessIsNamedAfterTheError) {
  const std::string whole =
      "\n\ncase instance half is\n\n\tkind = alpha;\n\nsolution is\n\n\tx = 1;\n\nend;\n";
  const std::string half = whole.substr(0, 30);  // ends in "kind =" on line 16
  for (const bool beside : {true, false}) {
    SCOPED_TRACE(beside ? "record beside the file" : "record on the file");
    casefolder folder;
    const std::string file = folder.file.string();
    const std::string pending = file + ".pending";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    const std::string record = std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) +
                               " " + std::to_string(info.st_size) + "\n" + whole;
    if (beside)
      writefile(pending, record);
    else
      ASSERT_EQ(::setxattr(file.c_str(), recordattribute, record.data(), record.size(), 0), 0);
    writefile(folder.file, std::string(casefile) + half);
    const std::string size = std::to_string(info.st_size);
    const std::string note =
        beside ? "Note - case file " + file +
                     " ends in a case that a run was stopped in the middle of appending; " +
                     pending +
                     " holds where the file ended before, and the next run with write access to "
                     "the file and its folder cuts the unfinished case off (by hand: truncate -s " +
                     size + " " + file + ", then remove " + pending + ")\n"
               : "Note - case file " + file +
                     " ends in a case that a run was stopped in the middle of appending; its "
                     "extended attribute user.veltran.pending holds where the file ended before, "
                     "and the next run with write access to the file cuts the unfinished case off "
                     "(by hand: truncate -s " +
                     size + " " + file + ")\n";
    const struct {
      std::vector<std::string> args;
      std::string input, error;
    } runs[] = {
        {{file}, "4\n", "Error reading case file - syntax error\nLine no 18\n"},
        {{"retrieve", file}, "",
         file + ":18:6: error: syntax error: expected '=', found the end of the file\n\tkind\n\t    ^\n"},
        {{"check", file}, "", ""},  // its diagnostics go to standard output
    };
    {
      modescope filestays(folder.file, readonlyfile);
      asuser user;
      for (const auto& r : runs) {
        SCOPED_TRACE(r.args.front());
        std::string errors;
        EXPECT_EQ(program(r.args, r.input, errors), 1);
        EXPECT_EQ(errors, r.error + note);
      }
    }
    EXPECT_EQ(readfile(folder.file), std::string(casefile) + half);  // nothing was cut
    // A run with write access repairs it, and there is nothing to say then.
    std::string errors;
    EXPECT_EQ(program({file}, "4\n", errors), 0);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(readfile(folder.file), casefile);
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_FALSE(hasrecordattribute(folder.file));
  }
}

}  // namespace
}  // namespace veltran
