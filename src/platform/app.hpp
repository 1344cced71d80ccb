#pragma once
// The desktop framework the host runs on: event loop, windows by label with
// their web views, the bridge to the pages, host-to-page events, the typed
// state registry, the single-instance guard, notifications, native dialogs and
// opening things in the user's default application.
//
// Public calls are plain functions defined by the one platform
// implementation (platform/linux), which keeps its state in App::Impl;
// nothing here includes a toolkit header.
// Window calls must run on the event-loop thread; dispatch(), exit(), emit()
// and emit_to() may be called from any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "platform/app_context.hpp"
#include "platform/geometry.hpp"
#include "platform/reply.hpp"
#include "platform/single_instance.hpp"
#include "platform/state_registry.hpp"
#include "platform/tray.hpp"

namespace quenari::platform {

struct WindowOptions {
  std::string label;
  std::string title;
  std::string page = "index.html";  // path below the application's own address
  int width = 800;                  // logical inner size
  int height = 600;
  std::optional<std::pair<int, int>> min_size;  // logical
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool dark_title_bar = false;
  bool transparent = false;
  /// Shown until the page paints (CSS colour text); empty: the web view's own.
  std::string background_color;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool focusable = true;
  bool skip_taskbar = false;
  /// A hidden window's page loads when the window is first shown, unless this
  /// is set: then it loads while hidden, once another window has painted its
  /// first frame (or a few seconds after start when none does), so that the
  /// first showing finds it ready.
  bool load_while_hidden = false;
  /// False draws the page without the GPU compositor: a small window shown and
  /// hidden often then has its frame on screen at once when shown, instead of
  /// waiting for the compositor's surfaces to be made again.
  bool accelerated = true;
  /// Web data folder (storage, caches) of this window's web view; without it the
  /// view keeps its data in memory only and shares nothing with other windows.
  std::optional<std::filesystem::path> data_directory;
  /// Ctrl+Q in this window, whatever has the focus inside it, reaches the
  /// window-event hook as a quit request.
  bool quit_shortcut = false;
};

struct WindowFlags {
  bool visible = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;
  bool decorated = false;
  bool resizable = false;
  bool minimizable = false;
  bool maximizable = false;
  bool closable = false;
  bool always_on_top = false;
  bool enabled = true;
  std::string title;
  bool dark = false;
};

class WindowEvent {
 public:
  enum class Kind { CloseRequested, QuitRequested };
  WindowEvent(Kind kind, std::string label) : kind_(kind), label_(std::move(label)) {}
  Kind kind() const { return kind_; }
  const std::string& label() const { return label_; }
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  Kind kind_;
  std::string label_;
  bool close_prevented_ = false;
};

struct InvokeRequest {
  std::string window_label;
  std::string command;
  Json args;  // object of camelCase keys
};

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogOptions {
  std::string title;
  std::string default_path;
  std::vector<DialogFilter> filters;
  bool multiple = false;
  bool directory = false;
  bool save = false;
};

struct MessageDialogOptions {
  std::string title;
  std::string message;
  std::string kind = "info";     // info, warning, error
  std::string buttons = "ok";    // ok, ok-cancel, yes-no
  std::string ok_label;
  std::string cancel_label;
};

class App {
 public:
  using SetupHook = std::function<Status(App&)>;
  using WindowEventHook = std::function<void(App&, WindowEvent&)>;
  using CommandHandler = std::function<void(App&, const InvokeRequest&, Reply)>;
  using SecondInstanceHook = std::function<void(App&, const LaunchRequest&)>;

  class Builder {
   public:
    Builder& single_instance(SecondInstanceHook hook);
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHook hook);
    Builder& invoke_handler(CommandHandler handler);
    /// Lets WebKit's WebDriver take the main window's view (tests only).
    Builder& automation(bool allowed);

    /// Initialises the framework with `context`, runs setup and the event
    /// loop. Answers the exit code, or the error that stopped start-up. A
    /// second launch answers 0 at once after handing over its arguments.
    Result<int> run(AppContext context, std::vector<std::string> args);

   private:
    SecondInstanceHook second_instance_;
    SetupHook setup_;
    WindowEventHook window_event_;
    CommandHandler invoke_handler_;
    bool automation_ = false;
  };

  class Impl;
  explicit App(std::unique_ptr<Impl> impl);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Any thread.
  void dispatch(std::function<void()> work);
  void exit(int code);
  /// Sends "name" with `payload` (null when absent) to every window; failures are ignored.
  void emit(const std::string& event, const OrderedJson& payload = nullptr);
  void emit_to(const std::string& label, const std::string& event, const OrderedJson& payload = nullptr);

  const AppContext& context() const;
  StateRegistry& state();

  // Event-loop thread only.
  Status create_window(const WindowOptions& options);
  bool has_window(const std::string& label) const;
  std::vector<std::string> window_labels() const;
  Status show_window(const std::string& label);
  Status hide_window(const std::string& label);
  Status unminimize_window(const std::string& label);
  Status minimize_window(const std::string& label);
  Status focus_window(const std::string& label);
  Status toggle_maximize(const std::string& label);
  Status start_dragging(const std::string& label);
  /// Runs the close request through the window-event hook, as the close button does.
  Status request_close(const std::string& label);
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

  /// Native dialogs, answered later on the event-loop thread: the chosen paths
  /// (empty when cancelled), or whether the user confirmed.
  void show_file_dialog(const std::string& parent_label, const FileDialogOptions& options,
                        std::function<void(std::vector<std::string>)> done);
  void show_message_dialog(const std::string& parent_label, const MessageDialogOptions& options,
                           std::function<void(bool)> done);

  /// Builds the tray icon with its menu; clicks arrive on the event-loop thread
  /// with the entry's id. Answers a handle for every entry with an id.
  Result<std::map<std::string, TrayItem>> create_tray(const TrayOptions& options,
                                                      std::function<void(App&, const std::string&)> on_click);

  /// Whether a tray host shows the tray icon now: a StatusNotifier host on the
  /// session bus, or a system tray for the icon's fallback. Without one the
  /// icon is nowhere to be seen.
  bool tray_host_present() const;

  /// Desktop notification, delivered in the background; a failure is logged only.
  void notify(const std::string& title, const std::string& body);
  /// Opens an http, https or mailto address in the user's default application.
  Status open_url(const std::string& url);
  /// Opens a file or folder in the user's default application.
  Status open_path(const std::filesystem::path& path);

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenari::platform
