#pragma once
// Helpers of the installer tests: a loopback HTTP server started and stopped
// by the test, a clock that records its pauses, environment variables set for
// one test, and fake programs written into a folder put first on PATH.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <openssl/evp.h>

#include "core/clock.hpp"
#include "test_support.hpp"

namespace quenari::test {

struct ServedReply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool hang = false;  // accept the request and never answer
  /// Send only this many bytes of the body (the declared length stays whole),
  /// then close the connection, or keep it open without a word when `stall`.
  std::optional<std::size_t> send_only;
  bool stall = false;
  /// Send `body` over and over without a declared length until the client goes.
  bool endless = false;
};

/// An HTTP/1.1 server on 127.0.0.1 that answers each request with the
/// handler's reply (given the request head and its number, from 0).
class LoopbackServer {
 public:
  using Handler = std::function<ServedReply(const std::string& head, int index)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listener_, 16) != 0) {
      std::abort();
    }
    socklen_t len = sizeof(addr);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  /// Always the same reply.
  explicit LoopbackServer(ServedReply reply)
      : LoopbackServer([reply](const std::string&, int) { return reply; }) {}

  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    for (const int fd : held_) ::close(fd);
    ::close(listener_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  /// Body bytes sent by endless replies.
  std::size_t endless_bytes() const { return endless_bytes_.load(); }

 private:
  void serve() {
    while (!stop_) {
      pollfd poll_fd{listener_, POLLIN, 0};
      if (::poll(&poll_fd, 1, 20) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const std::string head = read_head(client);
      int index;
      {
        std::lock_guard lock(mutex_);
        index = static_cast<int>(requests_.size());
        requests_.push_back(head);
      }
      const ServedReply reply = handler_(head, index);
      if (reply.hang) {
        held_.push_back(client);
        continue;
      }
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
      for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
      if (reply.endless) {
        send_endlessly(client, out + "Connection: close\r\n\r\n", reply.body);
        ::close(client);
        continue;
      }
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
             reply.body.substr(0, reply.send_only.value_or(reply.body.size()));
      size_t sent = 0;
      while (sent < out.size()) {
        const ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      if (reply.stall) {
        held_.push_back(client);
        continue;
      }
      ::close(client);
    }
  }

  void send_endlessly(int client, const std::string& head, const std::string& piece) {
    bool ok = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    while (ok && !stop_) {
      std::size_t sent = 0;
      while (ok && sent < piece.size()) {
        const ssize_t n = ::send(client, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
        ok = n > 0;
        if (ok) sent += static_cast<size_t>(n);
      }
      endless_bytes_ += sent;
    }
  }

  std::string read_head(int client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
      pollfd poll_fd{client, POLLIN, 0};
      if (::poll(&poll_fd, 1, 1000) <= 0) break;
      const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    return head;
  }

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> held_;
  std::atomic<std::size_t> endless_bytes_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

/// Records every pause and lets tasks go on after a millisecond; `on_sleep`
/// runs before a task pause is recorded.
class FakeClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return now_; }

  asio::awaitable<void> sleep(std::chrono::nanoseconds duration) override {
    if (on_sleep) on_sleep(duration);
    record(duration);
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
  }

  void sleep_blocking(std::chrono::nanoseconds duration) override { record(duration); }

  /// The recorded pauses other than the cancel watch's 100 ms.
  std::vector<std::chrono::milliseconds> pauses() const {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::milliseconds> out;
    for (const auto d : sleeps_) {
      if (d != std::chrono::milliseconds(100)) out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    }
    return out;
  }

  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
  std::function<void(std::chrono::nanoseconds)> on_sleep;

 private:
  void record(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
  }

  mutable std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

/// SHA-256 of `data` as 64 lower-case hexadecimal digits.
inline std::string sha256_hex(const std::string& data) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

/// Sets (or, with nothing, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline void write_program(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  write_text(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

/// A folder of fake programs put in front of PATH for one scope.
class FakePrograms {
 public:
  explicit FakePrograms(const std::filesystem::path& folder)
      : folder_(folder), path_("PATH", folder.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")) {
    std::filesystem::create_directories(folder);
  }
  void add(const std::string& name, const std::string& body) { write_program(folder_ / name, body); }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  ScopedEnv path_;
};

}  // namespace quenari::test
