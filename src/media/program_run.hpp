#pragma once
// Runs an outside program (ffmpeg, ffprobe, the file manager) from a task
// without holding a thread while it works: its one collected output stream
// is read as it arrives and its end is awaited through a process descriptor.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace quenari::media {

/// A finished program: how it ended and the whole of the one stream it was
/// asked to hand back (its standard output or its standard error).
struct ProgramRun {
  platform::ExitStatus status;
  std::string output;

  bool succeeded() const { return status.exited && status.code == 0; }
};

/// A started program whose output and end have not been collected yet; owns
/// the read end of its collected stream.
struct StartedProgram {
  platform::ChildProcess child;
  int output_fd = -1;

  StartedProgram(platform::ChildProcess started, int fd) : child(std::move(started)), output_fd(fd) {}
  StartedProgram(StartedProgram&& other) noexcept;
  StartedProgram& operator=(StartedProgram&&) = delete;
  ~StartedProgram();
};

/// Starts `options` (standard input from /dev/null); exactly one of its output
/// streams should be a pipe, the other is discarded. The program ends with
/// the host. Fails with the system's error when it cannot be started.
Result<StartedProgram> start_program(platform::ProcessOptions options);

/// Reads the started program's output to its end and waits for it to end.
asio::awaitable<Result<ProgramRun>> finish_program(StartedProgram program);

/// `start_program` then `finish_program`.
asio::awaitable<Result<ProgramRun>> run_program(platform::ProcessOptions options);

/// Runs every program of `programs`, a few at a time (about one per
/// processor); the answers are in the order of `programs`.
asio::awaitable<std::vector<Result<ProgramRun>>> run_programs(std::vector<platform::ProcessOptions> programs);

/// How a program run under a time limit with both output streams collected ended.
struct LimitedRun {
  enum class Kind { NotStarted, WaitFailed, TimedOut, Finished };
  Kind kind = Kind::NotStarted;
  std::string error;  // NotStarted, WaitFailed: the system's error text
  platform::ExitStatus status;
  std::string out;
  std::string err;
};

/// Runs `options` with both output streams collected while it runs; a
/// program still running at `limit` is killed (with its process group).
asio::awaitable<LimitedRun> run_program_within(platform::ProcessOptions options, std::chrono::milliseconds limit);

/// Reaps `child` in the background once it ends, so a program the host does
/// not wait for leaves no zombie behind.
void reap_when_done(platform::ChildProcess child);

}  // namespace quenari::media
