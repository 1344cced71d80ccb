#pragma once
// Network waits raced against the cancel watch of a state word, and the
// manifest download of the install pipeline with its three attempts.
//
// A step runs on the blocking pool with an abort flag. It races the watch,
// which reads the word at once and then every 100 ms: when the watch wins, the
// task resumes at once with "cancelled", the flag is raised and the step is
// abandoned (its transfer ends and releases its connection by itself). A step
// therefore owns everything it uses.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/task_runtime.hpp"
#include "core/clock.hpp"
#include "installer/address_rule.hpp"
#include "installer/state_words.hpp"

namespace quenari::installer {

using AbortFlag = std::shared_ptr<const std::atomic<bool>>;

namespace detail {

/// What the watch sees of a race.
struct RaceControl {
  virtual ~RaceControl() = default;
  virtual void cancel() = 0;
  std::atomic<bool> settled{false};
  std::shared_ptr<std::atomic<bool>> abort = std::make_shared<std::atomic<bool>>(false);
};

/// Reads the word until it is 3 (then cancels the race) or the race is settled.
asio::awaitable<void> watch_race(const StateWord* word, std::shared_ptr<Clock> clock, std::shared_ptr<RaceControl> race);

template <class T, class Handler>
struct Race final : RaceControl {
  explicit Race(Handler h) : handler(std::move(h)) {}

  /// The first call completes the awaiting task; later calls do nothing.
  void settle(std::exception_ptr error, std::optional<T> value) {
    std::optional<Handler> taken;
    {
      std::lock_guard lock(mutex);
      if (!handler) return;
      taken.emplace(std::move(*handler));
      handler.reset();
      settled.store(true);
    }
    auto executor = asio::get_associated_executor(*taken);
    asio::post(executor, [h = std::move(*taken), error, value = std::move(value)]() mutable {
      std::move(h)(error, std::move(value));
    });
  }

  void cancel() override {
    abort->store(true);
    settle(nullptr, std::nullopt);
  }

  std::mutex mutex;
  std::optional<Handler> handler;
};

}  // namespace detail

/// Runs `step` raced against the cancel watch of `word`. Answers the step's
/// result, or nothing when a cancel request won. Not a coroutine: call it with
/// a step that owns its inputs.
template <class T>
asio::awaitable<std::optional<T>> race_cancel_watch(const StateWord& word, std::shared_ptr<Clock> clock,
                                                    std::function<T(AbortFlag)> step) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<T>)>(
      [word = &word, clock = std::move(clock), step = std::move(step)](auto handler) mutable {
        // Once the step or the watch settles, the task may resume on another
        // thread and free this initiation: everything it owns is taken into
        // locals first, and nothing of it is touched after the work starts.
        const StateWord* watched = word;
        std::shared_ptr<Clock> watch_clock = std::move(clock);
        std::function<T(AbortFlag)> work = std::move(step);
        using Handler = decltype(handler);
        auto executor = asio::get_associated_executor(handler);
        auto race = std::make_shared<detail::Race<T, Handler>>(std::move(handler));
        asio::co_spawn(executor, detail::watch_race(watched, std::move(watch_clock), race), asio::detached);
        asio::post(task_runtime().blocking_pool(), [race, work = std::move(work)]() mutable {
          try {
            race->settle(nullptr, std::optional<T>(work(race->abort)));
          } catch (...) {
            race->settle(std::current_exception(), std::nullopt);
          }
        });
      },
      asio::use_awaitable);
}

/// A GET for `url` on a new client with default settings (no time limit, no
/// extra header), whole answer read, raced against the watch. Redirects are
/// followed only as far as `rule` allows.
asio::awaitable<std::optional<Result<http::Response>>> http_get_cancellable(std::string url, const StateWord& word,
                                                                           std::shared_ptr<Clock> clock,
                                                                           AddressRule rule);

/// The body of a response as text (WHATWG decode by its Content-Type).
std::string fetch_text(const http::Response& response);

/// The manifest text of the install pipeline: up to three attempts 1.5 s
/// apart; a status from 400 to 599 counts as a failed attempt. Fails with
/// "Runtime download cancelled." when a cancel is seen before an attempt or
/// wins a wait; at once when `url` or a redirect hop is neither https nor on
/// this computer; else with `manifest_attempts_error` of the last failure.
asio::awaitable<Result<std::string>> fetch_runtime_manifest(std::string url, const StateWord& word,
                                                            std::shared_ptr<Clock> clock);

}  // namespace quenari::installer
