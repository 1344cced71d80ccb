/*
 * Implements Clock with the standard library's system time and thread sleep and with an Asio
 * timer, and hands one shared instance to the callers of system_clock.
 */
#include "core/clock.hpp"

#include <thread>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quenari {

namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }

  asio::awaitable<void> sleep(std::chrono::nanoseconds duration) override {
    // The timer runs on the awaiting coroutine's own executor and lives in its frame, so it
    // outlasts the suspension below.
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::chrono::duration_cast<asio::steady_timer::duration>(duration));
    co_await timer.async_wait(asio::use_awaitable);
  }

  void sleep_blocking(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace quenari
