#pragma once
// Global shortcuts that reach the application whichever window is in front.
// Shortcuts are given as the modifier flags and virtual-key codes the stored
// settings use (select_read/shortcuts.hpp); the implementation translates
// them into the display's own keys and modifiers.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.hpp"

namespace quenari::platform {

/// Modifier flags of a shortcut.
inline constexpr std::uint32_t kHotkeyAlt = 0x0001;
inline constexpr std::uint32_t kHotkeyControl = 0x0002;
inline constexpr std::uint32_t kHotkeyShift = 0x0004;
inline constexpr std::uint32_t kHotkeyWin = 0x0008;
/// Holding the keys down gives one press, not one per key repeat.
inline constexpr std::uint32_t kHotkeyNoRepeat = 0x4000;

/// Key codes: the digits and capital letters are their ASCII codes.
inline constexpr std::uint32_t kHotkeySpace = 0x20;
inline constexpr std::uint32_t kHotkeyF1 = 0x70;  // F1..F12 are 0x70..0x7B
inline constexpr std::uint32_t kHotkeyF12 = 0x7B;

/// Shortcuts registered on a display connection of their own. Every call,
/// the first included, must come from the one thread that owns the object.
class GlobalHotkeys {
 public:
  virtual ~GlobalHotkeys() = default;
  /// Registers the shortcut under `id`; false when another application holds
  /// it or it cannot be registered for any other reason.
  virtual bool register_hotkey(int id, std::uint32_t modifiers, std::uint32_t key) = 0;
  virtual void unregister_hotkey(int id) = 0;
  /// The ids of the shortcuts pressed since the last call, oldest first; never waits.
  virtual std::vector<int> take_presses() = 0;
  /// Waits until input arrives or `limit` has passed.
  virtual void wait(std::chrono::milliseconds limit) = 0;
  /// The window in front now, or 0 when there is none.
  virtual std::uint64_t foreground_window() = 0;
};

/// Opens a connection to the display for global shortcuts.
Result<std::unique_ptr<GlobalHotkeys>> open_global_hotkeys();

}  // namespace quenari::platform
