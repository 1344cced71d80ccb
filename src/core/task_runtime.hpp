#pragma once
// The asynchronous task runtime: Asio coroutines on worker threads, plus a
// pool for blocking file, process and network work. One per process.

#include <exception>
#include <functional>
#include <optional>
#include <memory>
#include <type_traits>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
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

  /// Runs `work` on the blocking pool and resumes the awaiting task with its
  /// result. `work` reports failures as values; an exception escaping it is
  /// rethrown in the awaiting task.
  ///
  /// Inside a coroutine, give it a lambda that captures the task's locals by
  /// reference (the task waits for the work, so they outlive it): this
  /// compiler copies by-value captures of coroutine locals bit for bit.
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> run_blocking(F work) {
    using R = std::invoke_result_t<F>;
    static_assert(!std::is_void_v<R>, "blocking work answers a value");
    auto job = std::make_shared<F>(std::move(work));
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
        [pool = &blocking_, job](auto handler) {
          asio::post(*pool, [handler = std::move(handler), job]() mutable {
            std::exception_ptr error;
            std::optional<R> value;
            try {
              value.emplace((*job)());
            } catch (...) {
              error = std::current_exception();
            }
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor, [handler = std::move(handler), error, value = std::move(value)]() mutable {
              if (value) {
                std::move(handler)(error, std::move(*value));
              } else {
                std::move(handler)(error, R{});
              }
            });
          });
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
