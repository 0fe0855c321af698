// A small HTTP/1.1 client for tests and benchmarks of `veltran serve`: one
// keep-alive connection to a loopback port, opened again when the server
// has closed it; answers with a Content-Length or chunked.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltran::testing {

struct answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  bool has_header(const std::string& name) const { return find(name) != nullptr; }
  std::string get_header_value(const std::string& name) const {
    const std::string* v = find(name);
    return v ? *v : "";
  }

 private:
  const std::string* find(const std::string& name) const {
    for (const auto& [key, value] : headers)
      if (strcasecmp(key.c_str(), name.c_str()) == 0) return &value;
    return nullptr;
  }
};

// An answer, or why there is none.
class reply {
 public:
  reply() = default;
  explicit reply(answer a) : answer_(std::move(a)) {}
  static reply failed(std::string why) {
    reply r;
    r.why_ = std::move(why);
    return r;
  }
  explicit operator bool() const { return answer_.has_value(); }
  const answer* operator->() const { return &*answer_; }
  const answer& operator*() const { return *answer_; }
  const std::string& error() const { return why_; }

 private:
  std::optional<answer> answer_;
  std::string why_;
};

class httpclient {
 public:
  httpclient(std::string host, int port) : host_(std::move(host)), port_(port) {}
  ~httpclient() { disconnect(); }
  httpclient(const httpclient&) = delete;
  httpclient& operator=(const httpclient&) = delete;
  httpclient(httpclient&& other) noexcept
      : host_(std::move(other.host_)), port_(other.port_), fd_(other.fd_), timeout_(other.timeout_) {
    other.fd_ = -1;
  }

  void set_read_timeout(int seconds, int = 0) { timeout_ = seconds; }
  void set_tcp_nodelay(bool) {}
  void set_keep_alive(bool) {}

  reply Get(const std::string& path) { return send("GET", path, "", {}); }
  reply Post(const std::string& path, const std::string& body, const std::string& type) {
    return send("POST", path, body, {{"Content-Type", type}});
  }

  // One request; a Host header naming the served address and a
  // Content-Length (for a body or a POST) are added unless given.
  reply send(const std::string& method, const std::string& path, const std::string& body,
             std::vector<std::pair<std::string, std::string>> headers) {
    bool hashost = false, haslength = false;
    for (const auto& h : headers) {
      hashost = hashost || strcasecmp(h.first.c_str(), "Host") == 0;
      haslength = haslength || strcasecmp(h.first.c_str(), "Content-Length") == 0 ||
                  strcasecmp(h.first.c_str(), "Transfer-Encoding") == 0;
    }
    std::string text = method + " " + path + " HTTP/1.1\r\n";
    if (!hashost) text += "Host: " + host_ + ":" + std::to_string(port_) + "\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    if (!haslength && (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH"))
      text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    // A kept connection the server has closed meanwhile fails at once:
    // then once more on a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool reused = fd_ >= 0;
      if (fd_ < 0 && !connect()) return reply::failed("cannot connect: " + std::string(std::strerror(errno)));
      std::string why;
      bool sent = false;
      std::optional<answer> a = exchange(text, method == "HEAD", why, sent);
      if (a) return reply(std::move(*a));
      disconnect();
      if (!reused || sent) return reply::failed(why);
    }
    return reply::failed("no answer");
  }

 private:
  bool connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    ::inet_pton(AF_INET, host_.c_str(), &to.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      const int e = errno;
      disconnect();
      errno = e;
      return false;
    }
    int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return true;
  }
  void disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }

  // Reads more into the buffer; false at the end of the stream or the time.
  bool more(std::chrono::steady_clock::time_point until, std::string& why) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd_, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
      why = "timed out";
      return false;
    }
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      why = n == 0 ? "the server closed the connection" : std::strerror(errno);
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::optional<answer> exchange(const std::string& text, bool head, std::string& why,
                                 bool& sent) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) {
        why = std::strerror(errno);
        sent = done > 0;
        return std::nullopt;
      }
      done += static_cast<std::size_t>(n);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_);
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!more(until, why)) {
        sent = !buffer_.empty();
        return std::nullopt;
      }
    }
    sent = true;
    answer a;
    const std::string head_ = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::size_t lineend = head_.find("\r\n");
    const std::string statusline = head_.substr(0, lineend);
    if (statusline.rfind("HTTP/1.", 0) != 0 || statusline.size() < 12) {
      why = "not an HTTP answer: " + statusline;
      return std::nullopt;
    }
    a.status = std::stoi(statusline.substr(9, 3));
    bool close = false, chunked = false;
    long long length = -1;
    while (lineend != std::string::npos) {
      const std::size_t start = lineend + 2;
      lineend = head_.find("\r\n", start);
      const std::string line = head_.substr(start, lineend == std::string::npos ? std::string::npos
                                                                                : lineend - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (strcasecmp(name.c_str(), "Content-Length") == 0) length = std::stoll(value);
      if (strcasecmp(name.c_str(), "Connection") == 0 && strcasecmp(value.c_str(), "close") == 0)
        close = true;
      if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) chunked = true;
      a.headers.emplace_back(std::move(name), std::move(value));
    }
    if (a.status == 100) return exchange("", head, why, sent);
    if (head) {
      length = 0;
    }
    if (chunked) {
      for (;;) {
        std::size_t eol;
        while ((eol = buffer_.find("\r\n")) == std::string::npos)
          if (!more(until, why)) return std::nullopt;
        const std::size_t size = std::stoul(buffer_.substr(0, eol), nullptr, 16);
        while (buffer_.size() < eol + 2 + size + 2)
          if (!more(until, why)) return std::nullopt;
        a.body += buffer_.substr(eol + 2, size);
        buffer_.erase(0, eol + 2 + size + 2);
        if (size == 0) break;
      }
    } else if (length >= 0) {
      while (buffer_.size() < static_cast<std::size_t>(length))
        if (!more(until, why)) return std::nullopt;
      a.body = buffer_.substr(0, static_cast<std::size_t>(length));
      buffer_.erase(0, static_cast<std::size_t>(length));
    } else {
      while (more(until, why)) {
      }
      a.body = std::move(buffer_);
      buffer_.clear();
      close = true;
    }
    if (close) disconnect();
    return a;
  }

  std::string host_;
  int port_;
  int fd_ = -1;
  int timeout_ = 20;
  std::string buffer_;
};

}  // namespace veltran::testing
