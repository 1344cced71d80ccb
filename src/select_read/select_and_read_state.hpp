#pragma once
// Select & Read's shared state: whether the read shortcut reads, the
// registration status of the two shortcuts, and the slot for the sender of
// shortcut changes that the hotkey listener fills.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "select_read/shortcuts.hpp"

namespace quenari::select_read {

struct HotkeyStatus {
  bool read_registered = false;
  bool stop_registered = false;
  std::optional<std::string> error;

  bool operator==(const HotkeyStatus&) const = default;
};

OrderedJson to_json(const HotkeyStatus& status);

struct ShortcutUpdate {
  ParsedShortcut read;
  ParsedShortcut stop;
};

namespace detail {
struct ShortcutQueue {
  std::mutex mutex;
  std::deque<ShortcutUpdate> updates;
  bool receiver_alive = true;
};
}  // namespace detail

/// A sending end of the shortcut channel; copies send into the same channel.
class ShortcutSender {
 public:
  explicit ShortcutSender(std::shared_ptr<detail::ShortcutQueue> queue) : queue_(std::move(queue)) {}
  /// Queues `update` without waiting; false when the receiving end is gone.
  bool send(ShortcutUpdate update) const;

 private:
  std::shared_ptr<detail::ShortcutQueue> queue_;
};

/// The one receiving end, owned by the hotkey thread.
class ShortcutReceiver {
 public:
  explicit ShortcutReceiver(std::shared_ptr<detail::ShortcutQueue> queue) : queue_(std::move(queue)) {}
  ~ShortcutReceiver();
  ShortcutReceiver(ShortcutReceiver&&) = default;
  ShortcutReceiver& operator=(ShortcutReceiver&&) = delete;
  ShortcutReceiver(const ShortcutReceiver&) = delete;
  ShortcutReceiver& operator=(const ShortcutReceiver&) = delete;

  /// The oldest update, without waiting.
  std::optional<ShortcutUpdate> try_take();

 private:
  std::shared_ptr<detail::ShortcutQueue> queue_;
};

/// An unbounded first-in-first-out channel of shortcut changes.
std::pair<ShortcutSender, ShortcutReceiver> make_shortcut_channel();

template <class T>
struct Guarded {
  std::mutex mutex;
  T value{};
};

struct SelectAndReadState {
  std::shared_ptr<std::atomic<bool>> read_enabled = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<Guarded<HotkeyStatus>> hotkey_status = std::make_shared<Guarded<HotkeyStatus>>();
  std::shared_ptr<Guarded<std::optional<ShortcutSender>>> shortcut_sender =
      std::make_shared<Guarded<std::optional<ShortcutSender>>>();
};

/// Stores `enabled` as the read flag and answers the flag read back.
bool set_select_and_read_enabled(SelectAndReadState& state, bool enabled);

/// Checks both shortcut texts and queues them for the hotkey thread; the
/// registration's outcome reaches the hotkey status at its next pass.
std::expected<void, std::string> update_shortcuts(SelectAndReadState& state, std::string_view read_shortcut,
                                                  std::string_view stop_shortcut);

/// A copy of the outcome of the latest registration pass.
HotkeyStatus read_hotkey_status(SelectAndReadState& state);

}  // namespace quenari::select_read
