#pragma once
// The asynchronous task runtime: Asio coroutines on worker threads, plus a
// pool for blocking file, process and network work. One per process.

#include <functional>
#include <memory>
#include <type_traits>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace quenari {

class TaskRuntime {
 public:
  TaskRuntime(unsigned workers, unsigned blocking_threads);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  asio::any_io_executor executor();
  asio::thread_pool& blocking_pool() { return blocking_; }

  /// Starts a task and forgets it; an exception escaping it is logged.
  void spawn(asio::awaitable<void> task);

  /// Runs `work` on the blocking pool and resumes the awaiting task with its result.
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> run_blocking(F work) {
    co_return co_await asio::co_spawn(
        blocking_.get_executor(), [work = std::move(work)]() mutable -> asio::awaitable<std::invoke_result_t<F>> {
          co_return work();
        },
        asio::use_awaitable);
  }

 private:
  struct Workers;
  std::unique_ptr<Workers> workers_;
  asio::thread_pool blocking_;
};

/// The process's runtime, created on first use.
TaskRuntime& task_runtime();

}  // namespace quenari
