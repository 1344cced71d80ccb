#pragma once
// Runs a task on the process's task runtime and waits for its answer.

#include <future>

#include <asio/awaitable.hpp>

#include "core/task_runtime.hpp"

namespace quenari::test {

template <class T>
T run_task(asio::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  quenari::task_runtime().spawn([](asio::awaitable<T> task, std::shared_ptr<std::promise<T>> promise) -> asio::awaitable<void> {
    promise->set_value(co_await std::move(task));
  }(std::move(task), promise));
  return future.get();
}

}  // namespace quenari::test
