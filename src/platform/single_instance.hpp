#pragma once
// One running instance per user and application: a lock file held with
// flock() plus a Unix socket (mode 0600, peers checked with SO_PEERCRED)
// through which a second launch hands over its arguments and working folder.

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

class SingleInstanceGuard {
 public:
  struct Forwarded {};  // another instance runs and has received our launch

  /// Becomes the running instance, or hands `self` to the running one.
  static Result<std::variant<std::unique_ptr<SingleInstanceGuard>, Forwarded>> acquire(
      const std::filesystem::path& runtime_dir, const std::string& app_id, const LaunchRequest& self);

  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  /// Listening socket; readable when a second launch connects.
  int listen_fd() const { return listen_fd_; }

  /// Accepts one pending connection; nothing when the peer is another user
  /// or its message is malformed.
  std::optional<LaunchRequest> accept_pending();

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
