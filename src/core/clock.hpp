#pragma once
// Time as the subsystems see it: the wall clock for log records and the
// pauses of their waits, behind one interface so tests run in milliseconds.

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

namespace quenari {

class Clock {
 public:
  virtual ~Clock() = default;
  /// The system's wall-clock time.
  virtual std::chrono::system_clock::time_point now() = 0;
  /// A pause inside a task; holds no thread.
  virtual asio::awaitable<void> sleep(std::chrono::nanoseconds duration) = 0;
  /// A pause inside blocking work (file renames on the blocking pool).
  virtual void sleep_blocking(std::chrono::nanoseconds duration) = 0;
};

/// The real clock: the system time, the task runtime's timers and thread sleeps.
std::shared_ptr<Clock> system_clock();

}  // namespace quenari
