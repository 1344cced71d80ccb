#pragma once
// Child processes: started without a shell, standard input from /dev/null,
// optionally in a process group of their own that can be ended as a whole and
// that is ended with the host (the parent-death signal).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace quenari::platform {

enum class StreamMode { Null, Pipe, Inherit };

struct ProcessOptions {
  std::filesystem::path program;  // a path, or a bare name searched in PATH
  std::vector<std::string> args;  // without the program itself
  std::optional<std::filesystem::path> working_dir;
  /// Variables set on top of the host's environment (in this order); a
  /// variable the host has takes the new value.
  std::vector<std::pair<std::string, std::string>> env;
  StreamMode stdout_mode = StreamMode::Null;
  StreamMode stderr_mode = StreamMode::Null;
  /// Own process group, ended with the host: the engine's "job".
  bool own_process_group = false;
};

/// Exit status of a finished child.
struct ExitStatus {
  bool exited = false;  // normal exit (false: ended by a signal)
  int code = 0;         // exit code, or the signal number
  /// "exit code: N", or "signal: N".
  std::string describe() const;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  static Result<ChildProcess> spawn(const ProcessOptions& options);

  pid_t pid() const { return pid_; }
  bool valid() const { return pid_ > 0; }
  /// Read end of the child's standard output / error when piped (owned by this object until taken).
  int take_stdout_fd();
  int take_stderr_fd();

  /// Has it ended? Never waits. Fails when the system cannot say.
  Result<std::optional<ExitStatus>> try_wait();
  /// Has it ended? Leaves an ended child unreaped, so its process id (and
  /// group id) cannot be reused while the caller still acts on it.
  Result<bool> has_exited();
  /// Waits up to `limit`; nothing when it still runs then.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);
  /// A descriptor of the child's own (a pidfd) that becomes readable when it
  /// ends, without reaping it; the caller owns and closes it.
  Result<int> open_exit_descriptor() const;
  /// SIGKILL to the child, or to its whole group when it has one.
  Status kill();

 private:
  void close_fds();

  pid_t pid_ = -1;
  bool group_ = false;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::optional<ExitStatus> status_;
};

/// Starts a program in a session of its own that outlives the host: not in
/// the host's process group, not ended with it, and not its child (it is
/// handed to the system, so nobody waits for it). Output goes to /dev/null.
/// Answers its process id once it runs, or why it could not start.
Result<pid_t> spawn_detached(const ProcessOptions& options);

/// Runs a program to its end under a time limit, output discarded. Nothing
/// when it could not start or passed its limit (then it is killed and reaped).
std::optional<ExitStatus> run_with_limit(const ProcessOptions& options, std::chrono::milliseconds limit);

struct CapturedRun {
  ExitStatus status;
  std::string out;
  std::string err;
};

/// Runs a program to its end, capturing both output streams.
Result<CapturedRun> run_captured(const ProcessOptions& options,
                                 std::optional<std::chrono::milliseconds> limit = std::nullopt);

/// The first match of a bare program name in PATH; a path with a slash is returned unchanged.
std::optional<std::filesystem::path> find_program(const std::string& name);

/// Milliseconds since this process started (its start time in /proc).
double process_uptime_ms();

}  // namespace quenari::platform
