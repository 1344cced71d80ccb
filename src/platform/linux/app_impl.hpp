#pragma once
// Private to platform/linux: the GTK + WebKitGTK implementation of App.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace quenari::platform {

struct WindowRecord {
  WindowOptions options;
  GtkWidget* window = nullptr;  // owned by GTK's toplevel list
  WebKitWebView* view = nullptr;
  gtk::GObjectPtr<WebKitUserContentManager> content_manager;
  /// Known only to the internals object of the page's current load.
  std::string bridge_secret;
  bool painted = false;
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

  // Windows.
  Status create_window(const WindowOptions& options);
  WindowRecord* find(const std::string& label);
  const WindowRecord* find(const std::string& label) const;
  Result<WindowRecord*> require(const std::string& label);
  Result<const WindowRecord*> require(const std::string& label) const;
  std::vector<std::string> labels() const;
  void handle_close_request(const std::string& label);
  void load_page(WindowRecord& record);
  /// Loads the pages of hidden windows that waited for the first paint (or
  /// for the time limit, when `from_timer`).
  void load_deferred_pages(bool from_timer = false);

  // Pages.
  void emit_to_all(const std::string& event, const OrderedJson& payload);
  void emit_to(const std::string& label, const std::string& event, const OrderedJson& payload);
  /// Runs an event script in one window's page, on the event-loop thread.
  void deliver_script(const std::string& label, const std::string& script);
  void on_bridge_message(WindowRecord& record, const std::string& text, const Reply& reply);
  void on_scheme_request(WebKitURISchemeRequest* request);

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
  static constexpr guint kDeferredLoadLimitMs = 3000;
  std::vector<std::string> deferred_loads_;
  guint deferred_timer_ = 0;
};

/// The application's own page origin.
inline constexpr const char* kScheme = "quenari";
inline constexpr const char* kOrigin = "quenari://localhost";

/// Milliseconds since this process started.
double process_uptime_ms();

}  // namespace quenari::platform
