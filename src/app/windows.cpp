#include "app/windows.hpp"

#include "app/app_context.hpp"
#include "app/tray.hpp"
#include "core/logging.hpp"

namespace quenari::app {

namespace {
auto log() { return logging::get("quenari_windows::main"); }
}  // namespace

platform::WindowOptions main_window_options(const std::filesystem::path& webview_data_folder) {
  platform::WindowOptions options;
  options.label = kMainWindow;
  options.title = kProductName;
  options.page = "index.html";
  options.width = 1280;
  options.height = 820;
  options.min_size = std::pair{980, 680};
  options.maximized = true;
  options.visible = true;
  options.decorations = true;
  options.dark_title_bar = true;
  options.background_color = "#0a0a0c";  // the start page's own, so no light flash before it paints
  options.data_directory = webview_data_folder;
  options.quit_shortcut = true;
  return options;
}

platform::WindowOptions notch_window_options() {
  platform::WindowOptions options;
  options.label = kNotchWindow;
  options.title = "Quenari Select & Read";
  options.page = "index.html";
  options.width = 398;
  options.height = 94;
  options.maximized = false;
  options.visible = false;
  options.decorations = false;
  options.transparent = true;
  options.resizable = false;
  options.minimizable = false;
  options.maximizable = false;
  options.closable = false;
  options.always_on_top = true;
  options.focusable = false;
  options.skip_taskbar = true;
  // Ready before the first reading and drawn without the compositor, so the
  // overlay has its content on screen as soon as a reading starts.
  options.load_while_hidden = true;
  options.accelerated = false;
  return options;
}

void handle_window_event(platform::App& app, platform::WindowEvent& event) {
  switch (event.kind()) {
    case platform::WindowEvent::Kind::CloseRequested:
      event.prevent_close();
      // Without a tray host no icon can bring a hidden window back or quit:
      // closing the main window then ends the application.
      if (event.label() == kMainWindow && !app.tray_host_present()) {
        log()->info("the main window was closed with no tray icon to bring it back: quitting");
        quit_application(app);
        return;
      }
      (void)app.hide_window(event.label());
      return;
    case platform::WindowEvent::Kind::QuitRequested:
      log()->info("quit requested from the keyboard in window {}", event.label());
      quit_application(app);
      return;
  }
}

void show_main_window(platform::App& app) {
  if (!app.has_window(kMainWindow)) return;
  (void)app.show_window(kMainWindow);
  (void)app.unminimize_window(kMainWindow);
  (void)app.focus_window(kMainWindow);
}

void handle_second_instance(platform::App& app, const platform::LaunchRequest&) { show_main_window(app); }

}  // namespace quenari::app
