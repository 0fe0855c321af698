/*
 * Runs a child program on a pseudo-terminal and plays the person at it through the master
 * descriptor. What the child writes is read only while waitfor or exitcode runs, and gathers in
 * one buffer; waitfor searches it from a mark that moves past each match, so successive waits
 * match in order. The child is reaped once: ended_ records that its status is in, and keeps later
 * calls from waiting on or killing that pid.
 */
#include "terminal/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace veltran::testing {

ptysession::ptysession(const std::string& program, const std::vector<std::string>& args,
                       const std::string& folder, const std::vector<std::string>& environment) {
  struct winsize size {};
  size.ws_row = 24;
  size.ws_col = 80;
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  // The pointers lead into the strings of argv, so they are taken only once it has stopped
  // growing.
  std::vector<char*> argp;
  for (std::string& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<std::string> env = environment;
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = forkpty(&fd_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    // _exit leaves the exit handlers and stream buffers copied from the parent alone.
    if (chdir(folder.c_str()) != 0) _exit(126);
    execve(program.c_str(), argp.data(), envp.data());
    _exit(127);
  }
}

ptysession::~ptysession() {
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (fd_ >= 0) close(fd_);
}

bool ptysession::readsome(std::chrono::milliseconds patience) {
  struct pollfd p {};
  p.fd = fd_;
  p.events = POLLIN;
  // False can mean a timeout, an interrupted poll or a closed terminal, so callers ask waitpid
  // whether the child has ended.
  if (poll(&p, 1, static_cast<int>(patience.count())) <= 0) return false;
  char buffer[4096];
  const ssize_t n = read(fd_, buffer, sizeof buffer);
  if (n <= 0) return false;  // EIO once the program has ended
  output_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool ptysession::waitfor(const std::string& text, std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // Searched before reading, as an earlier read may have brought the text. With "ab ab" read, a
    // first wait for "ab" moves the mark to 2, a second to 5.
    const std::size_t at = output_.find(text, matched_);
    if (at != std::string::npos) {
      matched_ = at + text.size();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!readsome(left)) {
      if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
      if (ended_) {
        // Nothing more will come: what is left to read is all there is.
        while (readsome(std::chrono::milliseconds(0))) {
        }
        const std::size_t last = output_.find(text, matched_);
        if (last == std::string::npos) return false;
        matched_ = last + text.size();
        return true;
      }
      // A failed read can return at once while the child is not yet reapable; the pause keeps the
      // loop from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

void ptysession::type(const std::string& keys, bool toeditor) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  struct termios modes {};
  // After ten seconds in line mode the keys are typed anyway.
  while (toeditor && tcgetattr(fd_, &modes) == 0 && (modes.c_lflag & ICANON) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::size_t done = 0;
  while (done < keys.size()) {
    const ssize_t n = write(fd_, keys.data() + done, keys.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int ptysession::exitcode(std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!ended_) {
    // Drained on every round, since a child blocked writing to a full terminal would never exit.
    while (readsome(std::chrono::milliseconds(0))) {
    }
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      ended_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      ended_ = true;
      return -1;
    }
    readsome(std::chrono::milliseconds(20));
  }
  while (readsome(std::chrono::milliseconds(0))) {
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

}  // namespace veltran::testing
