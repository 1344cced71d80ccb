/*
 * Runs a program on the blocking pool under a time limit and sorts what happened into one of three
 * outcomes: a captured run, a timeout or a start error.
 */
#include "installer/limited_run.hpp"

#include <cerrno>

#include "core/task_runtime.hpp"

namespace quenari::installer {

asio::awaitable<LimitedRun> run_limited(std::filesystem::path program, std::vector<std::string> args,
                                        std::chrono::milliseconds limit) {
  return task_runtime().run_blocking([program = std::move(program), args = std::move(args), limit] {
    LimitedRun outcome;
    std::error_code ec;
    if (!std::filesystem::exists(program, ec)) {
      outcome.start_error = Error::from_errno(ENOENT);
      return outcome;
    }
    platform::ProcessOptions options;
    options.program = program;
    options.args = args;
    options.stdout_mode = platform::StreamMode::Pipe;
    options.stderr_mode = platform::StreamMode::Pipe;
    auto run = platform::run_captured(options, limit);
    if (run) {
      // Expiry is told from other failures by the words "time limit" in the error's message, so
      // rewording that message would turn a timeout into a start error.
      outcome.run = std::move(*run);
    } else if (run.error().message().find("time limit") != std::string::npos) {
      outcome.timed_out = true;
    } else {
      outcome.start_error = run.error();
    }
    return outcome;
  });
}

}  // namespace quenari::installer
