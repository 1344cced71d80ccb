#pragma once
// One running instance per user and application: a lock file held with
// flock() plus a Unix socket (mode 0600, peers checked with SO_PEERCRED)
// through which a second launch hands over its arguments and working folder.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace quenari::platform {

struct LaunchRequest {
  std::vector<std::string> args;
  std::string cwd;
};

/// A second launch's connection to the running instance, read without ever
/// waiting: the event loop calls `read_available` whenever `fd` is readable.
class LaunchConnection {
 public:
  enum class Progress { Waiting, Complete, Dropped };

  explicit LaunchConnection(int fd) : fd_(fd) {}
  ~LaunchConnection();
  LaunchConnection(const LaunchConnection&) = delete;
  LaunchConnection& operator=(const LaunchConnection&) = delete;

  int fd() const { return fd_; }

  /// Reads what has arrived. Complete once the whole message is in: it is in
  /// `request()` and the acknowledgement has been sent. Dropped when the peer
  /// closed first or sent something too long or malformed; Waiting otherwise.
  Progress read_available();
  const LaunchRequest& request() const { return request_; }

 private:
  int fd_ = -1;
  std::string received_;
  LaunchRequest request_;
};

class SingleInstanceGuard {
 public:
  struct Forwarded {};  // another instance runs and has received our launch

  /// Becomes the running instance, or hands `self` to the running one and
  /// waits for its answer: a connection dropped before it answers is tried
  /// again, until `answer_limit` has passed.
  static Result<std::variant<std::unique_ptr<SingleInstanceGuard>, Forwarded>> acquire(
      const std::filesystem::path& runtime_dir, const std::string& app_id, const LaunchRequest& self,
      std::chrono::milliseconds answer_limit = std::chrono::seconds(5));

  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  /// Listening socket; readable when a second launch connects.
  int listen_fd() const { return listen_fd_; }

  /// Accepts one pending connection without waiting; nothing when none is
  /// pending or the peer is another user. Its message is read as it arrives.
  std::unique_ptr<LaunchConnection> accept_pending();

 private:
  SingleInstanceGuard(int lock_fd, int listen_fd, std::filesystem::path socket_path)
      : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
};

/// The per-user private folder for runtime files: $XDG_RUNTIME_DIR when it is
/// usable, else /tmp/Quenari-<uid> created with mode 0700 and checked to be ours.
Result<std::filesystem::path> private_runtime_dir();

}  // namespace quenari::platform
