/*
 * State changes go through compare-and-swap, so when a hand-over and a cancel race from Running,
 * exactly one succeeds and the other is refused.
 */
#include "installer/state_words.hpp"

namespace quenari::installer {

StateWord RUNTIME_SETUP_STATE{kRuntimeBusyMessage, kRuntimeCancelledMessage};
StateWord APP_UPDATE_STATE{kUpdateBusyMessage, kUpdateCancelledMessage};

StateGuard::~StateGuard() {
  // A moved-from guard holds null and stores nothing; the remaining owner resets the word from
  // whatever state it has reached.
  if (word_) word_->value_.exchange(static_cast<std::uint8_t>(OperationState::Idle));
}

bool StateWord::exchange(OperationState from, OperationState to) {
  auto expected = static_cast<std::uint8_t>(from);
  return value_.compare_exchange_strong(expected, static_cast<std::uint8_t>(to));
}

Result<StateGuard> StateWord::claim() {
  if (!exchange(OperationState::Idle, OperationState::Running)) return fail(busy_);
  return StateGuard(*this);
}

Status StateWord::hand_over() {
  if (!exchange(OperationState::Running, OperationState::Installing)) return fail(cancelled_);
  return {};
}

bool StateWord::request_cancel() { return exchange(OperationState::Running, OperationState::CancelRequested); }

asio::awaitable<void> cancel_watch(const StateWord& word, Clock& clock) {
  while (!word.cancel_requested()) co_await clock.sleep(kCancelWatchInterval);
}

}  // namespace quenari::installer
