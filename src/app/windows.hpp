#pragma once
// The two windows, the close behaviour and the single-instance hand-over.

#include <filesystem>

#include "platform/app.hpp"

namespace quenari::app {

platform::WindowOptions main_window_options(const std::filesystem::path& webview_data_folder);
platform::WindowOptions notch_window_options();

/// Window-event hook: a close request hides the window instead of closing it.
void handle_window_event(platform::App& app, platform::WindowEvent& event);

/// Show, unminimize and focus window "main"; each failure is ignored.
void show_main_window(platform::App& app);

/// The running instance's answer to a second launch.
void handle_second_instance(platform::App& app, const platform::LaunchRequest& request);

}  // namespace quenari::app
