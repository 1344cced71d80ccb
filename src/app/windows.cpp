#include "app/windows.hpp"

#include "app/app_context.hpp"

namespace quenari::app {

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
  if (event.kind() != platform::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close();
  (void)app.hide_window(event.label());
}

void show_main_window(platform::App& app) {
  if (!app.has_window(kMainWindow)) return;
  (void)app.show_window(kMainWindow);
  (void)app.unminimize_window(kMainWindow);
  (void)app.focus_window(kMainWindow);
}

void handle_second_instance(platform::App& app, const platform::LaunchRequest&) { show_main_window(app); }

}  // namespace quenari::app
