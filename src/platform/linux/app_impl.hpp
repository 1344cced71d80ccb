#pragma once
// Private to platform/linux: the state behind App in the GTK + WebKitGTK
// implementation. The public calls are defined where their work is:
// app_gtk.cpp holds the loop, window_gtk.cpp the windows, webview_gtk.cpp the
// pages and the bridge, and dialogs, tray and desktop services their own
// files; App::Impl declares only what they share.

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

class TrayHostWatch;

struct WindowRecord {
  WindowOptions options;
  gtk::Owned<GtkWidget, gtk_widget_destroy> window;
  WebKitWebView* view = nullptr;  // owned by the window
  gtk::GObjectPtr<WebKitUserContentManager> content_manager;
  /// Known only to the internals object of the page's current load.
  std::string bridge_secret;
  /// A hidden window's page loads when the window is first shown, or ahead
  /// (options.load_while_hidden).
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
  void handle_quit_shortcut(const std::string& label);

  /// Runs `fn` with the window labelled `label`, or fails when there is none.
  template <class Fn>
  auto with_window(const std::string& label, Fn fn) -> std::invoke_result_t<Fn, WindowRecord&>;

  // Pages and the bridge (webview_gtk.cpp).
  void load_page(WindowRecord& record);
  /// Loads the pages that wait hidden to be loaded ahead.
  void load_hidden_pages();
  void emit_to_all(const std::string& event, const OrderedJson& payload);
  void emit_to(const std::string& label, const std::string& event, const OrderedJson& payload);
  /// Runs an event script in one window's page, on the event-loop thread.
  void deliver_script(const std::string& label, const std::string& script);
  void on_bridge_message(WindowRecord& record, const std::string& text, const Reply& reply);
  void on_scheme_request(WebKitURISchemeRequest* request);

  AppContext context;
  StateRegistry registry;
  /// Follows the session bus's tray host once the tray exists (tray_gtk.cpp).
  std::shared_ptr<TrayHostWatch> tray_host_watch;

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
  guint hidden_page_timer_ = 0;  // the latest moment for pages loaded ahead
  std::map<std::string, std::unique_ptr<WindowRecord>> windows_;
  std::vector<std::string> window_order_;
  std::map<std::string, gtk::GObjectPtr<WebKitWebContext>> web_contexts_;  // by data folder ("" = in memory)
};

template <class Fn>
auto App::Impl::with_window(const std::string& label, Fn fn) -> std::invoke_result_t<Fn, WindowRecord&> {
  if (WindowRecord* record = find(label)) return fn(*record);
  return fail("window not found: " + label);
}

/// Draws the window's frame dark, whatever the desktop's theme (window_gtk.cpp).
void use_dark_frame(GtkWidget* window);

/// Answers the page's alert, confirm, prompt and before-unload dialogs with
/// dialogs of our own, in the application's name and style (dialogs_gtk.cpp).
void answer_script_dialogs(WebKitWebView* view);

/// The application's own page origin.
inline constexpr const char* kScheme = "quenari";
inline constexpr const char* kOrigin = "quenari://localhost";

}  // namespace quenari::platform
