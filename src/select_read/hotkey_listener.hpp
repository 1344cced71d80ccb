#pragma once
// The hotkey thread: it owns the read and stop shortcuts, registers them
// again whenever the interface sends new ones, records whether that worked,
// and turns presses into events for the interface.

#include <functional>
#include <memory>

#include "core/error.hpp"
#include "core/events.hpp"
#include "platform/global_hotkeys.hpp"
#include "select_read/select_and_read_state.hpp"

namespace quenari::select_read {

/// Sent with the new `HotkeyStatus` after each registration pass.
inline constexpr const char* kHotkeyStatusEvent = "quenari://select-read-shortcut-status";

inline constexpr int kReadHotkeyId = 20305;
inline constexpr int kStopHotkeyId = 20306;

using OpenGlobalHotkeys = std::function<Result<std::unique_ptr<platform::GlobalHotkeys>>()>;

/// Records the outcome of a registration pass, sends it to the interface
/// (kHotkeyStatusEvent) and, when a shortcut is taken, tells the interface
/// with "quenari://select-read-error".
void report_shortcut_conflict(Guarded<HotkeyStatus>& status, const EventEmitter& emit, bool read_ok, bool stop_ok,
                              const std::string& read_label, const std::string& stop_label);

/// The hotkey thread's work, one pass at a time.
class HotkeyListener {
 public:
  HotkeyListener(ShortcutReceiver updates, std::unique_ptr<platform::GlobalHotkeys> hotkeys,
                 std::shared_ptr<std::atomic<bool>> read_enabled, std::shared_ptr<Guarded<HotkeyStatus>> status,
                 EventEmitter emit);

  /// Takes every waiting shortcut change, registers the shortcuts on the
  /// first pass after a change, and handles the presses that arrived.
  void pass();
  /// Passes for ever, waiting between them until input arrives (a press
  /// wakes the thread at once) or 100 ms have passed, the longest a
  /// changed shortcut waits to be registered.
  [[noreturn]] void run();

 private:
  void release_registered();

  ShortcutReceiver updates_;
  std::unique_ptr<platform::GlobalHotkeys> hotkeys_;
  std::shared_ptr<std::atomic<bool>> read_enabled_;
  std::shared_ptr<Guarded<HotkeyStatus>> status_;
  EventEmitter emit_;
  ParsedShortcut read_ = default_read_shortcut();
  ParsedShortcut stop_ = default_stop_shortcut();
  bool read_ok_ = false;
  bool stop_ok_ = false;
  bool first_pass_ = true;
};

/// Creates the shortcut channel, stores its sender in `state` and starts the
/// hotkey thread, which opens its own display connection with `open` and
/// never ends. Fails only when the thread cannot be started.
Status start_hotkey_listener(SelectAndReadState& state, EventEmitter emit, OpenGlobalHotkeys open);

}  // namespace quenari::select_read
