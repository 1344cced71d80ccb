#pragma once
// A lock for tasks that is held across waits: one holder at a time, waiters
// served in arrival order, waiting suspends the task instead of a thread.

#include <deque>
#include <utility>
#include <memory>
#include <mutex>

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quenari {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (mutex_) std::exchange(mutex_, nullptr)->unlock();
    }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  asio::awaitable<Guard> lock() {
    using Channel = asio::experimental::concurrent_channel<void(asio::error_code, int)>;
    std::shared_ptr<Channel> turn;
    {
      std::lock_guard state(state_);
      if (!locked_) {
        locked_ = true;
        co_return Guard(this);
      }
      turn = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
      waiters_.push_back(turn);
    }
    co_await turn->async_receive(asio::use_awaitable);
    co_return Guard(this);
  }


 private:
  void unlock() {
    std::lock_guard state(state_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // Ownership passes straight to the next waiter; the lock never looks free in between.
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    next->try_send(asio::error_code{}, 0);
  }

  std::mutex state_;
  bool locked_ = false;
  std::deque<std::shared_ptr<asio::experimental::concurrent_channel<void(asio::error_code, int)>>> waiters_;
};

}  // namespace quenari
