/*
 * Stops the speech engine and reports whether it runs, from one shared record of process group,
 * child and port. Stop and status take the record's lock first and keep it across their waits, so
 * a status request waits for a stop in progress. The functions that work on a bare BackendProcess
 * take no lock themselves. A set port is what counts as running.
 */
#include "engine/backend_state.hpp"

#include <signal.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/http_client.hpp"
#include "core/task_runtime.hpp"

namespace quenari::engine {

// A negative pid makes kill signal the whole group. A closed or moved-from job holds -1 and
// signals nothing, so close can be called twice.
void EngineJob::close() {
  if (group_ > 0) ::kill(-group_, SIGKILL);
  group_ = -1;
}

OrderedJson to_json(const BackendStatus& status) {
  OrderedJson json = OrderedJson::object();
  json["running"] = status.running;
  json["port"] = status.port;
  json["base_url"] = status.base_url();
  return json;
}

std::shared_ptr<BackendState> new_backend_state() { return std::make_shared<BackendState>(); }

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Status check_backend_process(BackendProcess& process) {
  if (process.child) {
    auto exited = process.child->has_exited();
    if (!exited) return fail(exited.error().context("failed to check Python backend process"));
    if (!*exited) return {};
  } else if (!process.port) {
    // No child and no port: nothing is recorded. A port without a child goes on to the reset
    // below.
    return {};
  }
  // The group goes first, while the ended child still holds its id.
  process.job.reset();
  process.child.reset();
  process.port.reset();
  return {};
}

asio::awaitable<void> terminate_backend(BackendProcess& process, const EngineTiming& timing) {
  if (process.port) {
    http::Request unload{"POST", "http://127.0.0.1:" + std::to_string(*process.port) + "/v1/runtime/unload",
                         std::nullopt, {}, timing.unload_limit};
    (void)co_await task_runtime().run_blocking([&unload] { return http::send(unload); });
    co_await sleep_for(timing.stop_pause);
  }
  if (auto child = std::exchange(process.child, std::nullopt)) {
    (void)child->kill();
    process.job.reset();  // the whole group, before the child is reaped
    const auto kill_limit = timing.kill_limit;
    const auto exit_limit = timing.exit_wait_limit;
    co_await task_runtime().run_blocking([&child, kill_limit, exit_limit] {
      auto ended = child->wait_for(kill_limit);
      // A second wait when the first failed or ran out: 3000 ms, then 2000 ms by default.
      if (!ended || !*ended) (void)child->wait_for(exit_limit);
      return 0;
    });
  }
  process.job.reset();
  process.port.reset();
}

asio::awaitable<void> stop_python_backend(BackendState& state, const EngineTiming& timing) {
  auto guard = co_await state.lock.lock();
  co_await terminate_backend(state.process, timing);
}

asio::awaitable<Result<BackendStatus>> python_backend_status(BackendState& state) {
  auto guard = co_await state.lock.lock();
  // Checked first, so an engine that ended on its own is reported as not running, with the default
  // port.
  if (auto checked = check_backend_process(state.process); !checked) co_return fail(checked.error());
  BackendStatus status;
  status.running = state.process.port.has_value();
  status.port = state.process.port.value_or(kDefaultBackendPort);
  co_return status;
}

}  // namespace quenari::engine
