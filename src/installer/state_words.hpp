#pragma once
// The process-wide operation state words: one for runtime operations, one for
// the application update. Each is one atomic byte; a command claims its word,
// a cancel command may mark it, the operation hands it over at its point of no
// return, and a guard puts it back to idle however the command ends.

#include <atomic>
#include <cstdint>
#include <utility>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/clock.hpp"

namespace quenari::installer {

enum class OperationState : std::uint8_t {
  Idle = 0,
  Running = 1,          // claimed: manifest, downloads, verification
  Installing = 2,       // past the point of no return
  CancelRequested = 3,  // a cancel was accepted; the operation has not ended yet
};

class StateWord;

/// Stores idle into its word when destroyed; owned by the claiming command.
class StateGuard {
 public:
  explicit StateGuard(StateWord& word) : word_(&word) {}
  StateGuard(StateGuard&& other) noexcept : word_(std::exchange(other.word_, nullptr)) {}
  StateGuard& operator=(StateGuard&&) = delete;
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  ~StateGuard();

 private:
  StateWord* word_;
};

using RuntimeSetupGuard = StateGuard;
using AppUpdateGuard = StateGuard;

class StateWord {
 public:
  /// `busy` refuses a claim while the word is taken; `cancelled` refuses a
  /// hand-over after a cancel was accepted.
  constexpr StateWord(const char* busy, const char* cancelled) : busy_(busy), cancelled_(cancelled) {}
  StateWord(const StateWord&) = delete;
  StateWord& operator=(const StateWord&) = delete;

  /// 0 to 1. Fails with the busy message (the word untouched) when taken.
  Result<StateGuard> claim();
  /// 1 to 2 at the point of no return. Fails with the cancel message when a
  /// cancel was accepted.
  Status hand_over();
  /// 1 to 3; whether it happened.
  bool request_cancel();
  bool cancel_requested() const { return load() == OperationState::CancelRequested; }
  OperationState load() const { return static_cast<OperationState>(value_.load()); }

  const char* cancelled_message() const { return cancelled_; }

 private:
  friend class StateGuard;
  bool exchange(OperationState from, OperationState to);

  std::atomic<std::uint8_t> value_{0};
  const char* busy_;
  const char* cancelled_;
};

inline constexpr const char* kRuntimeBusyMessage = "A runtime installation is already in progress.";
inline constexpr const char* kRuntimeCancelledMessage = "Runtime download cancelled.";
inline constexpr const char* kUpdateBusyMessage = "An app update is already in progress.";
inline constexpr const char* kUpdateCancelledMessage = "Update download cancelled.";

/// Runtime operations: installing a runtime, deleting an older one.
extern StateWord RUNTIME_SETUP_STATE;
/// The application update.
extern StateWord APP_UPDATE_STATE;

/// Interval at which a waiting step looks for a cancel request.
inline constexpr std::chrono::nanoseconds kCancelWatchInterval{100'000'000};

/// Finishes when `word` reads 3: reads at once, then every 100 ms on `clock`.
asio::awaitable<void> cancel_watch(const StateWord& word, Clock& clock);

}  // namespace quenari::installer
