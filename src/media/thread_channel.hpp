#pragma once
// What the recorder's threads share: one-way message channels between two
// threads, and a lock that remembers a holder failing while it held it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quenari::media {

namespace detail {

template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<T> queue;
  int senders = 0;
  bool receiving = true;
};

/// Queues `message` unless the receiver is gone.
template <class T>
bool push(ChannelCore<T>& core, T message) {
  {
    std::lock_guard lock(core.mutex);
    if (!core.receiving) return false;
    core.queue.push_back(std::move(message));
  }
  core.arrived.notify_all();
  return true;
}

}  // namespace detail

/// The sending end of a channel. Copies count as further senders; the channel
/// closes for its receiver when the last one goes.
template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { join(); }
  Sender(const Sender& other) : core_(other.core_) { join(); }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { leave(); }

  /// Queues `message`; never waits. False when the receiver is gone.
  bool send(T message) const { return core_ && detail::push(*core_, std::move(message)); }

 private:
  void join() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  void leave() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      --core_->senders;
    }
    core_->arrived.notify_all();
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

/// Sends through a channel without holding it open (see `Receiver::weak_sender`).
template <class T>
bool send_weak(const std::weak_ptr<detail::ChannelCore<T>>& channel, T message) {
  auto core = channel.lock();
  return core && detail::push(*core, std::move(message));
}

/// The receiving end of a channel.
template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->receiving = false;
    core_->queue.clear();
  }

  /// A way to send into this channel that does not count as a sender, so
  /// the channel still closes when the last real sender goes.
  std::weak_ptr<detail::ChannelCore<T>> weak_sender() const { return core_; }

  /// The next message, waiting as long as it takes; nothing once every
  /// sender is gone and nothing is queued (the channel is closed).
  std::optional<T> receive() { return receive_until(std::chrono::steady_clock::time_point::max()).message; }

  struct Received {
    std::optional<T> message;
    bool timed_out = false;  // no message and the channel still open at the deadline
  };
  /// The next message, waiting at most until `deadline`.
  Received receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(core_->mutex);
    const auto ready = [this] { return !core_->queue.empty() || core_->senders == 0; };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      core_->arrived.wait(lock, ready);
    } else if (!core_->arrived.wait_until(lock, deadline, ready)) {
      return {std::nullopt, true};
    }
    if (core_->queue.empty()) return {};
    T message = std::move(core_->queue.front());
    core_->queue.pop_front();
    return {std::move(message), false};
  }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

/// A mutex around a value, with a broken flag: a holder that leaves by an
/// exception sets it, and every later `lock` finds it set and gets nothing.
template <class T>
class GuardedValue {
 public:
  template <class... A>
  explicit GuardedValue(A&&... args) : value_(std::forward<A>(args)...) {}

  class Guard {
   public:
    explicit Guard(GuardedValue& owner) : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->broken_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    GuardedValue* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  /// The value under the lock; nothing when the broken flag is set.
  std::optional<Guard> lock() {
    std::optional<Guard> guard(std::in_place, *this);
    if (broken_) return std::nullopt;
    return guard;
  }

  /// The value whatever the flag says, for the owner's own teardown.
  T& unguarded() { return value_; }

 private:
  std::mutex mutex_;
  bool broken_ = false;  // only read and written under mutex_
  T value_;
};

}  // namespace quenari::media
