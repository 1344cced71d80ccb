#pragma once
// The two windows, the close behaviour and the single-instance hand-over.

#include <filesystem>

#include "platform/app.hpp"
#include "select_read/notch_state.hpp"

namespace quenari::app {

platform::WindowOptions main_window_options(const std::filesystem::path& webview_data_folder);
platform::WindowOptions notch_window_options();

/// Window-event hook: a close request hides the window instead of closing it
/// (the main window quits when no tray host shows the tray icon); a quit
/// request quits as the tray's Quit does.
void handle_window_event(platform::App& app, platform::WindowEvent& event);

/// Show, unminimize and focus window "main"; each failure is ignored.
void show_main_window(platform::App& app);

/// One application window as the overlay placement sees it.
class AppOverlayWindow final : public select_read::OverlayWindow {
 public:
  AppOverlayWindow(platform::App& app, std::string label) : app_(app), label_(std::move(label)) {}
  std::optional<platform::Monitor> primary_monitor() const override { return app_.primary_monitor(); }
  Result<platform::PhysicalSize> outer_size() const override { return app_.outer_size(label_); }
  Result<platform::PhysicalPosition> outer_position() const override { return app_.outer_position(label_); }
  Status set_position(platform::PhysicalPosition position) override { return app_.set_position(label_, position); }

 private:
  platform::App& app_;
  std::string label_;
};

/// The running instance's answer to a second launch.
void handle_second_instance(platform::App& app, const platform::LaunchRequest& request);

}  // namespace quenari::app
