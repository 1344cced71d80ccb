#include "select_read/hotkey_listener.hpp"

#include <thread>

#include "core/logging.hpp"

namespace quenari::select_read {

namespace {

// A press wakes the thread at once; the pass interval bounds only how soon a
// changed shortcut is registered, so an idle app wakes ten times a second, not eighty.
constexpr auto kPassInterval = std::chrono::milliseconds(100);

auto logger() { return logging::get("quenari_windows::select_and_read"); }

/// Shortcuts when the display cannot be reached: nothing registers, nothing is pressed.
class UnavailableHotkeys final : public platform::GlobalHotkeys {
 public:
  bool register_hotkey(int, std::uint32_t, std::uint32_t) override { return false; }
  void unregister_hotkey(int) override {}
  std::vector<int> take_presses() override { return {}; }
  void wait(std::chrono::milliseconds limit) override { std::this_thread::sleep_for(limit); }
  std::uint64_t foreground_window() override { return 0; }
};

}  // namespace

void report_shortcut_conflict(Guarded<HotkeyStatus>& status, const EventEmitter& emit, bool read_ok, bool stop_ok,
                              const std::string& read_label, const std::string& stop_label) {
  std::optional<std::string> message;
  if (!read_ok && !stop_ok) {
    message = read_label + " and " + stop_label + " are already registered by another application.";
  } else if (!read_ok) {
    message = read_label + " is already registered by another application.";
  } else if (!stop_ok) {
    message = stop_label + " is already registered by another application.";
  }
  const HotkeyStatus outcome{read_ok, stop_ok, message};
  {
    std::lock_guard lock(status.mutex);
    status.value = outcome;
  }
  // The status changes only here: the interface follows it by this event
  // instead of asking again and again.
  emit(kHotkeyStatusEvent, to_json(outcome));
  if (message) emit("quenari://select-read-error", *message);
}

HotkeyListener::HotkeyListener(ShortcutReceiver updates, std::unique_ptr<platform::GlobalHotkeys> hotkeys,
                               std::shared_ptr<std::atomic<bool>> read_enabled,
                               std::shared_ptr<Guarded<HotkeyStatus>> status, EventEmitter emit)
    : updates_(std::move(updates)),
      hotkeys_(std::move(hotkeys)),
      read_enabled_(std::move(read_enabled)),
      status_(std::move(status)),
      emit_(std::move(emit)) {}

void HotkeyListener::release_registered() {
  // Both old shortcuts go before either new one registers, so swapping works.
  if (read_ok_) hotkeys_->unregister_hotkey(kReadHotkeyId);
  if (stop_ok_) hotkeys_->unregister_hotkey(kStopHotkeyId);
  read_ok_ = false;
  stop_ok_ = false;
}

void HotkeyListener::pass() {
  // Changes already waiting are all taken first: only the last one registers.
  while (auto update = updates_.try_take()) {
    release_registered();
    read_ = std::move(update->read);
    stop_ = std::move(update->stop);
    first_pass_ = true;
  }
  if (first_pass_) {
    // A registration that failed is not tried again until the next change.
    read_ok_ = hotkeys_->register_hotkey(kReadHotkeyId, read_.modifiers, read_.key);
    stop_ok_ = hotkeys_->register_hotkey(kStopHotkeyId, stop_.modifiers, stop_.key);
    logger()->debug("registered shortcuts: read {} {}, stop {} {}", read_.label, read_ok_, stop_.label, stop_ok_);
    report_shortcut_conflict(*status_, emit_, read_ok_, stop_ok_, read_.label, stop_.label);
    first_pass_ = false;
  }
  for (const int id : hotkeys_->take_presses()) {
    if (id == kReadHotkeyId && read_enabled_->load()) {
      emit_("quenari://read-selection", hotkeys_->foreground_window());
    } else if (id == kStopHotkeyId) {
      emit_("quenari://stop-selection-read", nullptr);
    }
  }
}

void HotkeyListener::run() {
  for (;;) {
    pass();
    hotkeys_->wait(kPassInterval);
  }
}

Status start_hotkey_listener(SelectAndReadState& state, EventEmitter emit, OpenGlobalHotkeys open) {
  auto [sender, receiver] = make_shortcut_channel();
  {
    std::lock_guard lock(state.shortcut_sender->mutex);
    state.shortcut_sender->value = std::move(sender);
  }
  try {
    std::thread([receiver = std::move(receiver), open = std::move(open), read_enabled = state.read_enabled,
                 status = state.hotkey_status, emit = std::move(emit)]() mutable {
      auto hotkeys = open();
      if (!hotkeys) {
        logger()->warn("global shortcuts are unavailable: {}", hotkeys.error().one_line());
        hotkeys = std::make_unique<UnavailableHotkeys>();
      }
      HotkeyListener(std::move(receiver), std::move(*hotkeys), std::move(read_enabled), std::move(status),
                     std::move(emit))
          .run();
    }).detach();
  } catch (const std::system_error& error) {
    return fail(std::string("failed to start the hotkey thread: ") + error.what());
  }
  return {};
}

}  // namespace quenari::select_read
