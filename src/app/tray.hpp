#pragma once
// The tray icon and menu: the entries, the handles Select & Read updates, the
// click actions (mostly events for the interface) and the quit sequence.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/json.hpp"
#include "engine/backend_state.hpp"
#include "platform/app.hpp"
#include "platform/command_args.hpp"

namespace quenari::app {

/// Handles of the entries whose text or check mark changes at run time.
struct TrayMenuState {
  platform::TrayItem select_read_toggle;
  platform::TrayItem model_item;
  platform::TrayItem voice_item;
  platform::TrayItem language_item;
  platform::TrayItem speed_submenu;
  platform::TrayItem runtime_item;
  platform::TrayItem read_selection_item;
  platform::TrayItem stop_reading_item;
};

/// What the interface shows of Select & Read in the tray.
struct SelectReadTrayTexts {
  bool enabled = true;
  std::string model;
  std::string voice;
  std::string language;
  double speed = 1.0;
  std::string runtime;
  std::string read_shortcut;
  std::string stop_shortcut;

  static constexpr auto fields() {
    using platform::arg;
    using T = SelectReadTrayTexts;
    return std::tuple{arg("enabled", &T::enabled), arg("model", &T::model), arg("voice", &T::voice),
                      arg("language", &T::language), arg("speed", &T::speed), arg("runtime", &T::runtime),
                      arg("readShortcut", &T::read_shortcut), arg("stopShortcut", &T::stop_shortcut)};
  }
};

/// The most of one text from the page a menu line shows, in bytes; a longer
/// text is cut there and ends in "…".
inline constexpr std::size_t kMaxTrayText = 120;

/// Writes the check mark and the seven texts, in menu order, stopping at the
/// first entry that cannot be changed; its failure is the answer.
Status apply_select_and_read_tray(TrayMenuState& tray, const SelectReadTrayTexts& texts);

/// The menu, top to bottom, as it starts.
std::vector<platform::TrayMenuEntry> tray_menu_entries();

/// What a click may do; the application implements it, tests fake it.
class TrayActions {
 public:
  virtual ~TrayActions() = default;
  virtual void show_main_window() = 0;
  virtual void hide_main_window() = 0;
  virtual void emit(const std::string& event, const Json& payload) = 0;
  /// The toggle's check mark after the click, when it can be read.
  virtual std::optional<bool> select_read_checked() = 0;
  virtual void start_quit() = 0;
};

void handle_tray_menu_event(TrayActions& actions, const std::string& id);

/// The tray's Quit, from wherever the user asks to quit: the interface's
/// shutdown overlay, the engine stopped, then exit code 0.
void quit_application(platform::App& app);

/// Builds the tray and registers TrayMenuState; its failure ends start-up.
Status build_tray(platform::App& app);

/// The quit task: stop the engine, then end the application with code 0.
asio::awaitable<void> shutdown_and_exit(std::shared_ptr<engine::BackendState> backend, engine::EngineTiming timing,
                                        std::function<void(int)> exit);

}  // namespace quenari::app
