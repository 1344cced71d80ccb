#pragma once
// Private to platform/linux: the GTK + WebKitGTK implementation of App.
// app_gtk.cpp holds the loop and the forwarding, window_gtk.cpp the windows,
// webview_gtk.cpp the pages and the bridge, and dialogs, tray and desktop
// services their own files.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/app.hpp"
#include "platform/linux/owned.hpp"

namespace quenari::platform {

struct WindowRecord {
  WindowOptions options;
  gtk::Owned<GtkWidget, gtk_widget_destroy> window;
  WebKitWebView* view = nullptr;  // owned by the window
  gtk::GObjectPtr<WebKitUserContentManager> content_manager;
  /// Known only to the internals object of the page's current load.
  std::string bridge_secret;
  /// A hidden window's page loads when the window is first shown.
  bool page_requested = false;
  bool painted = false;

  GtkWindow* gtk_window() const { return GTK_WINDOW(window.get()); }
};

class App::Impl {
 public:
  Impl(AppContext context, App::WindowEventHook window_event, App::CommandHandler invoke_handler, bool automation);
  ~Impl();

  void attach(App* app) { app_ = app; }
  App& app() { return *app_; }

  // Event loop.
  void dispatch(std::function<void()> work);
  void exit(int code);
  int run_loop();

  // Windows (window_gtk.cpp).
  Status create_window(const WindowOptions& options);
  WindowRecord* find(const std::string& label);
  const WindowRecord* find(const std::string& label) const;
  std::vector<std::string> labels() const { return window_order_; }
  void handle_close_request(const std::string& label);

  /// Runs `fn` with the window labelled `label`, or fails when there is none.
  template <class Fn>
  auto with_window(const std::string& label, Fn fn) const -> std::invoke_result_t<Fn, const WindowRecord&>;
  template <class Fn>
  auto with_window(const std::string& label, Fn fn) -> std::invoke_result_t<Fn, WindowRecord&>;

  Status show_window(const std::string& label);
  Status hide_window(const std::string& label);
  Status unminimize_window(const std::string& label);
  Status minimize_window(const std::string& label);
  Status focus_window(const std::string& label);
  Status toggle_maximize(const std::string& label);
  Status start_dragging(const std::string& label);
  Status set_position(const std::string& label, PhysicalPosition position);
  Status set_ignore_cursor_events(const std::string& label, bool ignore);
  Result<PhysicalPosition> outer_position(const std::string& label) const;
  Result<PhysicalPosition> inner_position(const std::string& label) const;
  Result<PhysicalSize> outer_size(const std::string& label) const;
  Result<PhysicalSize> inner_size(const std::string& label) const;
  Result<double> scale_factor(const std::string& label) const;
  Result<WindowFlags> window_flags(const std::string& label) const;
  std::optional<Monitor> primary_monitor() const;
  std::optional<Monitor> current_monitor(const std::string& label) const;
  std::optional<Monitor> monitor_from_point(double x, double y) const;
  std::vector<Monitor> available_monitors() const;
  Result<PhysicalPosition> cursor_position() const;

  // Pages and the bridge (webview_gtk.cpp).
  void load_page(WindowRecord& record);
  void emit_to_all(const std::string& event, const OrderedJson& payload);
  void emit_to(const std::string& label, const std::string& event, const OrderedJson& payload);
  /// Runs an event script in one window's page, on the event-loop thread.
  void deliver_script(const std::string& label, const std::string& script);
  void on_bridge_message(WindowRecord& record, const std::string& text, const Reply& reply);
  void on_scheme_request(WebKitURISchemeRequest* request);

  // Dialogs, tray and desktop services.
  void show_file_dialog(const std::string& parent_label, const FileDialogOptions& options,
                        std::function<void(std::vector<std::string>)> done);
  void show_message_dialog(const std::string& parent_label, const MessageDialogOptions& options,
                           std::function<void(bool)> done);
  Result<std::map<std::string, TrayItem>> create_tray(const TrayOptions& options,
                                                      std::function<void(App&, const std::string&)> on_click);
  void notify(const std::string& title, const std::string& body);
  Status open_url(const std::string& url);
  Status open_path(const std::filesystem::path& path);

  AppContext context;
  StateRegistry registry;

 private:
  WebKitWebContext* web_context_for(const WindowOptions& options);
  WebKitWebView* create_web_view(WindowRecord& record, bool automated);
  /// Gives the next document loaded in the window a new bridge secret.
  void install_internals(WindowRecord& record);
  void enable_automation(WebKitWebContext* web_context);

  App* app_ = nullptr;
  App::WindowEventHook window_event_;
  App::CommandHandler invoke_handler_;
  bool automation_ = false;
  bool automation_attached_ = false;
  int exit_code_ = 0;
  std::map<std::string, std::unique_ptr<WindowRecord>> windows_;
  std::vector<std::string> window_order_;
  std::map<std::string, gtk::GObjectPtr<WebKitWebContext>> web_contexts_;  // by data folder ("" = in memory)
};

template <class Fn>
auto App::Impl::with_window(const std::string& label, Fn fn) const
    -> std::invoke_result_t<Fn, const WindowRecord&> {
  if (const WindowRecord* record = find(label)) return fn(*record);
  return fail("window not found: " + label);
}

template <class Fn>
auto App::Impl::with_window(const std::string& label, Fn fn) -> std::invoke_result_t<Fn, WindowRecord&> {
  if (WindowRecord* record = find(label)) return fn(*record);
  return fail("window not found: " + label);
}

/// The application's own page origin.
inline constexpr const char* kScheme = "quenari";
inline constexpr const char* kOrigin = "quenari://localhost";

}  // namespace quenari::platform
