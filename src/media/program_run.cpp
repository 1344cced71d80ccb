/*
 * Starts child processes and collects their output and exit status in coroutines. For a single
 * collected stream, start_program spawns the child and finish_program reads the pipe to its end,
 * closes it and then waits for the exit; run_programs does this for a list with a bounded number
 * running. run_program_within reads both streams and races that work against a timer. Each path
 * that waits for an exit ends in wait_for_exit, which also collects the child, and reap_when_done
 * leaves that job to the task runtime.
 */
#include "media/program_run.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <thread>
#include <chrono>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/task_runtime.hpp"

namespace quenari::media {

namespace {

// Makes asio hand back the error as a value and not throw it, so the end of a stream can be
// handled as an ordinary result.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

/// Waits for `child` to end: on its process descriptor where the kernel has
/// one, else by looking again every few milliseconds.
asio::awaitable<Result<platform::ExitStatus>> wait_for_exit(platform::ChildProcess& child) {
  auto executor = co_await asio::this_coro::executor;
  // A process descriptor turns readable when the process ends. That only wakes the task; try_wait
  // below still fetches the status. If the call fails, the loop alone does the waiting, looking
  // every 20 milliseconds.
  if (const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)); pidfd >= 0) {
    asio::posix::stream_descriptor watch(executor, pidfd);
    (void)co_await watch.async_wait(asio::posix::stream_descriptor::wait_read, kAsTuple);
  }
  while (true) {
    auto state = child.try_wait();
    if (!state) co_return fail(state.error());
    if (*state) co_return **state;
    asio::steady_timer pause(executor, std::chrono::milliseconds(20));
    (void)co_await pause.async_wait(kAsTuple);
  }
}

// Takes the child by value so that it lives in the coroutine's frame for the whole wait;
// wait_for_exit itself holds only a reference.
asio::awaitable<void> reap(platform::ChildProcess child) { (void)co_await wait_for_exit(child); }

/// Reads `stream` to its end into `text`; the read's failure, if any.
asio::awaitable<std::optional<Error>> read_all(asio::posix::stream_descriptor& stream, std::string& text) {
  std::array<char, 16 * 1024> buffer;
  while (true) {
    auto [error, length] = co_await stream.async_read_some(asio::buffer(buffer), kAsTuple);
    // Appended before the error is looked at, so bytes that arrive along with an error are kept.
    // On a plain error the length is 0 and nothing is added.
    text.append(buffer.data(), length);
    if (!error) continue;
    if (error == asio::error::eof) co_return std::nullopt;
    co_return Error::from_error_code(error);
  }
}

/// Both output streams read to their end, then the exit.
asio::awaitable<Result<platform::ExitStatus>> collect_both(platform::ChildProcess& child,
                                                           asio::posix::stream_descriptor& out, std::string& out_text,
                                                           asio::posix::stream_descriptor& err, std::string& err_text) {
  using namespace asio::experimental::awaitable_operators;
  // The two reads run side by side. Read one after the other, a program that fills the second pipe
  // would block on it and never close the first.
  auto [out_failure, err_failure] = co_await (read_all(out, out_text) && read_all(err, err_text));
  if (out_failure) co_return fail(*out_failure);
  if (err_failure) co_return fail(*err_failure);
  co_return co_await wait_for_exit(child);
}

asio::awaitable<void> pause_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  (void)co_await timer.async_wait(kAsTuple);
}

}  // namespace

// The source is left with -1, so only one of the two objects closes the descriptor.
StartedProgram::StartedProgram(StartedProgram&& other) noexcept
    : child(std::move(other.child)), output_fd(std::exchange(other.output_fd, -1)) {}

StartedProgram::~StartedProgram() {
  if (output_fd >= 0) ::close(output_fd);
}

Result<StartedProgram> start_program(platform::ProcessOptions options) {
  options.own_process_group = true;  // ends with the host
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return fail(child.error());
  int fd = -1;
  // Standard output wins if both streams are pipes. With neither, fd stays -1 and finish_program
  // goes straight to waiting for the exit.
  if (options.stdout_mode == platform::StreamMode::Pipe) {
    fd = child->take_stdout_fd();
  } else if (options.stderr_mode == platform::StreamMode::Pipe) {
    fd = child->take_stderr_fd();
  }
  return StartedProgram(std::move(*child), fd);
}

asio::awaitable<Result<ProgramRun>> finish_program(StartedProgram program) {
  std::string output;
  std::optional<Error> read_failure;
  if (program.output_fd >= 0) {
    // Ownership of the descriptor moves to the stream here; the -1 left behind stops
    // StartedProgram's destructor from closing it a second time.
    asio::posix::stream_descriptor stream(co_await asio::this_coro::executor, std::exchange(program.output_fd, -1));
    std::array<char, 64 * 1024> buffer;
    while (true) {
      auto [error, length] = co_await stream.async_read_some(asio::buffer(buffer), kAsTuple);
      output.append(buffer.data(), length);
      if (!error) continue;
      if (error != asio::error::eof) read_failure = Error::from_error_code(error);
      break;
    }
  }  // the stream closes here, so a program still writing cannot block on it
  // The exit is awaited even after a failed read, so the child is collected before the read
  // failure is reported.
  auto status = co_await wait_for_exit(program.child);
  if (!status) co_return fail(status.error());
  if (read_failure) co_return fail(*read_failure);
  co_return ProgramRun{*status, std::move(output)};
}

asio::awaitable<Result<ProgramRun>> run_program(platform::ProcessOptions options) {
  auto started = start_program(std::move(options));
  if (!started) co_return fail(started.error());
  co_return co_await finish_program(std::move(*started));
}

asio::awaitable<std::vector<Result<ProgramRun>>> run_programs(std::vector<platform::ProcessOptions> programs) {
  // hardware_concurrency may answer 0 when it does not know; the clamp turns that into 2, and 64
  // processors into 16.
  const size_t window = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 16);
  // Placeholders that let results be stored by index; each is replaced when its program fails to
  // start or finishes.
  std::vector<Result<ProgramRun>> runs(programs.size(), fail("not run"));
  std::deque<std::pair<size_t, StartedProgram>> running;
  // Fills the window first, then waits for the oldest program. With a window of 4 and 6 programs,
  // 0 to 3 start, 0 is awaited, then 4 starts. A program's output is read only at its turn, so one
  // that fills its pipe earlier pauses until then.
  for (size_t next = 0; next < programs.size() || !running.empty();) {
    if (next < programs.size() && running.size() < window) {
      auto started = start_program(std::move(programs[next]));
      if (started) {
        running.emplace_back(next, std::move(*started));
      } else {
        // A program that cannot start takes no place in the window, and the others still run.
        runs[next] = fail(started.error());
      }
      ++next;
      continue;
    }
    auto [index, program] = std::move(running.front());
    running.pop_front();
    runs[index] = co_await finish_program(std::move(program));
  }
  co_return runs;
}

asio::awaitable<LimitedRun> run_program_within(platform::ProcessOptions options, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  options.stdout_mode = platform::StreamMode::Pipe;
  options.stderr_mode = platform::StreamMode::Pipe;
  options.own_process_group = true;  // ends with the host; a kill takes its helpers too
  LimitedRun run;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) {
    run.error = child.error().message();
    co_return run;
  }
  auto executor = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor out(executor, child->take_stdout_fd());
  asio::posix::stream_descriptor err(executor, child->take_stderr_fd());
  // Whichever side ends first cancels the other. Output goes straight into run.out and run.err, so
  // a run that hits the limit still returns what had been read by then.
  auto ended = co_await (collect_both(*child, out, run.out, err, run.err) || pause_for(limit));
  // Index 1 is the timer. The killed child is collected in the background, so the caller does not
  // wait for it to go.
  if (ended.index() == 1) {
    (void)child->kill();
    reap_when_done(std::move(*child));
    run.kind = LimitedRun::Kind::TimedOut;
  } else if (auto& status = std::get<0>(ended); !status) {
    (void)child->kill();
    reap_when_done(std::move(*child));
    run.kind = LimitedRun::Kind::WaitFailed;
    run.error = status.error().message();
  } else {
    run.kind = LimitedRun::Kind::Finished;
    run.status = *status;
  }
  co_return run;
}

void reap_when_done(platform::ChildProcess child) { task_runtime().spawn(reap(std::move(child))); }

}  // namespace quenari::media
