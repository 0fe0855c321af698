// A server on a temporary case file, on a free port of 127.0.0.1, run on a
// thread of the test; and the client's side of a few raw exchanges.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "frontends/frontend.h"
#include "frontends/httpclient.h"
#include "frontends/serve/server.h"
#include "kb/state.h"

namespace veltran::testing {

namespace fs = std::filesystem;

// Two cases, every field type, an index, an abstraction and a range.
inline const char* const servedkb = R"(case definition is
  field kind type is (alpha, beta, gamma) weight is 2;
  field size type is number;
  field owner type is string;
  field parts type is list;
end;
index definition is
  index on kind;
end;
modification definition is
  abstraction greek is (alpha, beta);
  field size similar range 0 to 10;
end;
case instance c1 is
  kind = alpha;
  size = 1.5;
  owner = 'Ann';
  parts = [nut [bolt 2] 'spare part'];
solution is
  advice = 'rest';
  cost = 0.1;
end;
case instance c2 is
  kind = beta;
  size = 3;
solution is
  advice = fix;
end;
)";

inline std::string readfile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A case file of its own for the running test.
struct casefile {
  fs::path path;
  explicit casefile(const std::string& text) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("veltran-serve-") + info->test_suite_name() + "-" +
                       info->name() + "-" + std::to_string(::getpid()) + ".case";
    for (char& c : name)
      if (c == '/') c = '_';
    path = fs::temp_directory_path() / name;
    std::ofstream(path, std::ios::binary) << text;
  }
  ~casefile() {
    std::error_code ignored;
    fs::remove(path, ignored);
    fs::remove(path.string() + ".pending", ignored);
  }
  std::string read() const { return readfile(path); }
};

// The shell's start-up on the file, as a new run would make it.
struct loadedfile {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  state st{in, out, err};
  int code = -1;  // the exit code start-up ended with, or -1
  explicit loadedfile(const fs::path& path) {
    try {
      frontends::loadquietly(st, path.string());
    } catch (const exit_request& e) {
      code = e.code;
    }
  }
};

// A server over the case file, answering on a thread of its own.
struct served {
  casefile file;
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  state st{in, out, err};
  std::ostringstream log;
  std::unique_ptr<serving::server> http;
  std::thread runner;

  // `tune` may change the options; the access log goes to `logto`, or to
  // `log` when it is null.
  explicit served(const std::string& text = servedkb, bool quiet = true,
                  const std::function<void(serving::options&)>& tune = {},
                  std::ostream* logto = nullptr)
      : file(text) {
    frontends::loadquietly(st, file.path.string());
    serving::options opts;
    opts.port = 0;
    opts.quiet = quiet;
    opts.threads = 16;
    if (tune) tune(opts);
    http = std::make_unique<serving::server>(st, opts, logto ? *logto : log);
    if (!http->bind()) throw std::runtime_error("no port: " + log.str());
    runner = std::thread([this] { http->run(); });
  }
  ~served() { finish(); }

  // Stops the server and waits for it: the access line of a request is
  // written after its answer has gone out, so the log is complete only then.
  void finish() {
    if (!runner.joinable()) return;
    http->stop();
    runner.join();
  }

  httpclient client() const {
    httpclient c("127.0.0.1", http->port());
    c.set_read_timeout(20, 0);
    return c;
  }
};

// Sends raw bytes on a new connection and reads until the server closes it
// or `seconds` pass; `closed` tells which.
inline std::string rawexchange(int port, const std::string& request, bool& closed,
                               int seconds = 3) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    closed = false;
    return "";
  }
  timeval timeout{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close before it has read everything
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  closed = false;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) {
      closed = true;
      break;
    }
    if (n < 0) {
      closed = errno == ECONNRESET;
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

}  // namespace veltran::testing
