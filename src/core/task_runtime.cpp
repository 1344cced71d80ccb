/*
 * Runs coroutines on one io_context served by the worker threads, next to a separate pool for
 * blocking work. The workers call run() from construction on, so tasks from spawn and work sent
 * through executor() share them, and a task that blocks its thread takes a worker away from the
 * others.
 */
#include "core/task_runtime.hpp"

#include <exception>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>

#include "core/logging.hpp"

namespace quenari {

struct TaskRuntime::Workers {
  asio::io_context io;
  // Keeps run() from returning while no work is queued; built from io, so it has to stay declared
  // after it.
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;
};

TaskRuntime::TaskRuntime(unsigned workers, unsigned blocking_threads)
    : workers_(std::make_unique<Workers>()), blocking_(blocking_threads) {
  for (unsigned i = 0; i < workers; ++i) {
    workers_->threads.emplace_back([io = &workers_->io] { io->run(); });
  }
}

TaskRuntime::~TaskRuntime() {
  workers_->guard.reset();
  // Makes run() return without draining queued handlers, so the joins don't wait for unfinished
  // tasks.
  workers_->io.stop();
  for (auto& thread : workers_->threads) thread.join();
  blocking_.stop();
  blocking_.join();
}

asio::any_io_executor TaskRuntime::executor() { return workers_->io.get_executor(); }

void TaskRuntime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(workers_->io, std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      logging::get("quenari_windows::runtime")->error("task ended with an exception: {}", e.what());
    } catch (...) {
      logging::get("quenari_windows::runtime")->error("task ended with an unknown exception");
    }
  });
}

TaskRuntime& task_runtime() {
  // Lives for the whole process; never destroyed, so tasks may run during exit.
  static TaskRuntime* runtime = new TaskRuntime(2, 8);
  return *runtime;
}

}  // namespace quenari
