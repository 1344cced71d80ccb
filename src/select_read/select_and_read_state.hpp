#pragma once
// Select & Read's shared state: whether the read shortcut reads, the
// registration status of the two shortcuts, and the slot for the sender of
// shortcut changes that the hotkey listener fills.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace quenari::select_read {

struct HotkeyStatus {
  bool read_registered = false;
  bool stop_registered = false;
  std::optional<std::string> error;
};

OrderedJson to_json(const HotkeyStatus& status);

struct ParsedShortcut {
  std::string label;
  std::uint32_t modifiers = 0;
  std::uint32_t key = 0;
};

struct ShortcutUpdate {
  ParsedShortcut read;
  ParsedShortcut stop;
};

/// Hands a shortcut change to the hotkey thread; false when that thread is gone.
using ShortcutSender = std::function<bool(ShortcutUpdate)>;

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

}  // namespace quenari::select_read
