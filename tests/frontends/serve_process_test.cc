// `veltran serve` as a process of its own: its command line, the listening
// line, a graceful stop on SIGINT and SIGTERM, and a SIGKILL in the middle
// of additions, after which the shell still starts on the case file.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <map>
#include <regex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "frontends/frontend.h"
#include "serve_support.h"

namespace veltran {
namespace {

using testing::casefile;
using testing::loadedfile;

// Writes what it is given to a file descriptor.
class fdbuffer : public std::streambuf {
 public:
  // The descriptor is borrowed, not closed here. No put area is set up, so output goes straight to
  // overflow or xsputn and nothing is left in memory when the child ends with _exit.
  explicit fdbuffer(int fd) : fd_(fd) {}

 protected:
  // Returning eof tells the stream that the write failed; a call with eof itself carries no
  // character and returns 0, which counts as success.
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    char ch = static_cast<char>(c);
    return ::write(fd_, &ch, 1) == 1 ? c : traits_type::eof();
  }
  // write may take less than it is given. If it takes 60 of 100 bytes, the next turn starts at s +
  // 60 and asks for 40. A result below n marks the stream as bad.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      ssize_t w = ::write(fd_, s + done, static_cast<std::size_t>(n - done));
      if (w <= 0) break;
      done += w;
    }
    return done;
  }

 private:
  int fd_;
};

// `veltran serve ARGS` in a child process, its error stream on a pipe.
struct serverprocess {
  // Above zero only while there is a child to reap; wait() sets it back to -1.
  pid_t pid = -1;
  int errfd = -1;
  std::string err;  // what the child wrote so far
  int port = -1;

  explicit serverprocess(const frontends::arguments& args) {
    int p[2];
    if (::pipe(p) != 0) throw std::runtime_error("pipe");
    // There is no exec: the child goes on in a copy of the test program and calls serve directly.
    pid = ::fork();
    if (pid == 0) {
      ::close(p[0]);
      fdbuffer buffer(p[1]);
      std::ostream errstream(&buffer);
      std::istringstream in;
      std::ostringstream out;
      state st(in, out, errstream);
      int code = 0;
      // An exit_request must not leave this constructor in the child, or the child would carry on
      // as a second test run. Both ways out of serve end in _exit, which also skips destructors
      // such as that of casefile, which would delete the file under test.
      try {
        code = frontends::serve(st, args);
      } catch (const exit_request& e) {
        code = e.code;
      }
      errstream.flush();
      ::_exit(code);
    }
    ::close(p[1]);
    // The parent has just closed its copy of the write end; while it stayed open, read could not
    // report end of file after the child's death.
    errfd = p[0];
  }
  ~serverprocess() {
    // Covers tests that leave early on a failed ASSERT. The guard matters, since kill with pid -1
    // would signal every process the user may signal.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (errfd >= 0) ::close(errfd);
  }

  // Reads the error stream until it holds `lines` lines or `seconds` pass.
  bool readlines(std::size_t lines, int seconds = 10) {
    auto count = [&] { return static_cast<std::size_t>(std::count(err.begin(), err.end(), '\n')); };
    // The deadline is fixed once, so output that trickles in does not extend the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (count() < lines) {
      pollfd p{errfd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
      // A timeout and a poll error both end the wait; what was read so far stays in `err`.
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buffer[4096];
      ssize_t n = ::read(errfd, buffer, sizeof buffer);
      // Zero means that the child's end of the pipe is closed, so no further line can come.
      if (n <= 0) return false;
      err.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits for the listening line and takes the port from it.
  bool listening() {
    if (!readlines(1)) return false;
    std::smatch m;
    // Only the first line is matched, since one read may bring more than was asked for.
    const std::string first = err.substr(0, err.find('\n'));
    if (!std::regex_match(first, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+))")))
      return false;
    port = std::stoi(m[1]);
    return port > 0;
  }

  // The exit status once the process has ended.
  int wait() {
    // This is the raw status of waitpid, to be taken apart with WIFEXITED and WEXITSTATUS.
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

TEST(ServeProcess, StopsGracefullyOnSigintAndSigtermWithExitZero) {
  for (int signal : {SIGINT, SIGTERM}) {
    casefile file(testing::servedkb);
    serverprocess server({file.path.string(), "--port", "0"});
    ASSERT_TRUE(server.listening()) << server.err;
    testing::httpclient c("127.0.0.1", server.port);
    auto res = c.Get("/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    ASSERT_TRUE(server.readlines(2)) << server.err;  // the access line
    ::kill(server.pid, signal);
    const int status = server.wait();
    EXPECT_TRUE(WIFEXITED(status)) << signal;
    EXPECT_EQ(WEXITSTATUS(status), 0) << signal;
    server.readlines(3, 1);
    EXPECT_EQ(std::count(server.err.begin(), server.err.end(), '\n'), 2) << server.err;
    EXPECT_NE(server.err.find(" GET /health 200 "), std::string::npos) << server.err;
    EXPECT_EQ(file.read(), testing::servedkb);
  }
}

TEST(ServeProcess, SigkillDuringAdditionsLeavesAFileTheShellStartsOn) {
  // Killed after a few, then after more additions were answered: the file
  // always starts, and holds every case answered 201 exactly once.
  for (int killafter : {5, 20, 60}) {
    casefile file(testing::servedkb);
    serverprocess server({file.path.string(), "--port", "0", "--quiet"});
    ASSERT_TRUE(server.listening()) << server.err;
    std::atomic<int> answered{0};
    std::atomic<bool> stop{false};
    std::vector<std::vector<std::string>> added(4);
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
      clients.emplace_back([&, t] {
        testing::httpclient c("127.0.0.1", server.port);
        c.set_read_timeout(5, 0);
        for (int i = 0; !stop; ++i) {
          const std::string name = "k" + std::to_string(t) + "_" + std::to_string(i);
          auto res = c.Post(
              "/cases",
              R"({"name": ")" + name +
                  R"(", "text": "case instance x is kind = gamma; size = 7; owner = 'a somewhat longer owner text'; solution is advice = 'replace the part and test it'; end;"})",
              "application/json");
          if (!res) return;  // the server is gone
          if (res->status == 201) {
            added[static_cast<std::size_t>(t)].push_back(name);
            ++answered;
          }
        }
      });
    while (answered < killafter) std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(server.pid, SIGKILL);
    server.wait();
    stop = true;
    for (std::thread& t : clients) t.join();

    loadedfile next(file.path);
    ASSERT_EQ(next.code, -1) << "killed after " << killafter << ": " << next.err.str();
    std::map<std::string, int> names;
    for (const auto& c : next.st.kb.casebase) ++names[c->name];
    for (const auto& list : added)
      for (const std::string& name : list) EXPECT_EQ(names[name], 1) << name;
    EXPECT_EQ(names["c1"], 1);
    EXPECT_EQ(names["c2"], 1);
  }
}

TEST(ServeProcess, CommandLineFaults) {
  struct run {
    frontends::arguments args;
    int code;
    std::string out;  // the start of standard output
    std::string err;  // a part of the error stream
  };
  casefile file(testing::servedkb);
  const std::string f = file.path.string();
  const run table[] = {
      {{"--help"}, 0, "Serve the casebase", ""},
      {{f, "--bogus"}, 2, "", "veltran serve: "},
      {{f, "--port", "70000"}, 2, "", "veltran serve: "},
      {{f, "--threads", "0"}, 2, "", "veltran serve: "},
      {{}, 2, "", "veltran serve: "},
      {{"/nonexistent/kb.case"}, 1, "", "Filename: /nonexistent/kb.case not found\n"},
  };
  for (const run& r : table) {
    std::istringstream in;
    std::ostringstream out, err;
    state st(in, out, err);
    int code = -1;
    // serve may report its status by returning it or by throwing exit_request; both count as the
    // exit code here.
    try {
      code = frontends::serve(st, r.args);
    } catch (const exit_request& e) {
      code = e.code;
    }
    std::string joined;
    for (const auto& a : r.args) joined += a + " ";
    EXPECT_EQ(code, r.code) << joined;
    EXPECT_EQ(out.str().rfind(r.out, 0), 0u) << joined << out.str();
    EXPECT_NE(err.str().find(r.err), std::string::npos) << joined << err.str();
    const std::string said = err.str();
    // A command line fault must give exactly one line on the error stream; the missing file, with
    // code 1, is not held to that.
    if (r.code == 2) {
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
  }
}

TEST(ServeProcess, APortInUseEndsWithExitOne) {
  testing::served taken;
  std::istringstream in;
  std::ostringstream out, err;
  state st(in, out, err);
  // Called in this process without a fork, so it has to return once binding fails; `taken` holds
  // the port until the test ends.
  const int code = frontends::serve(
      st, {taken.file.path.string(), "--port", std::to_string(taken.http->port())});
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.str().find("cannot listen on 127.0.0.1 port " + std::to_string(taken.http->port())),
            std::string::npos)
      << err.str();
}

}  // namespace
}  // namespace veltran
