// App, its builder and the window half of the GTK implementation.

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <time.h>

#include "platform/linux/app_impl.hpp"

// Xlib defines macros (Status, None, …) that collide with ordinary names;
// it comes last and they are dropped again.
#include <gdk/gdkx.h>
#undef Status
#undef None

namespace quenari::platform {

namespace {

struct DispatchCall {
  std::function<void()> work;
};

gboolean run_dispatch_call(gpointer data) {
  auto* call = static_cast<DispatchCall*>(data);
  call->work();
  return G_SOURCE_REMOVE;
}

void free_dispatch_call(gpointer data) { delete static_cast<DispatchCall*>(data); }

double scale_of(GtkWidget* widget) { return static_cast<double>(gtk_widget_get_scale_factor(widget)); }

int to_physical(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

Monitor monitor_info(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const double scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{model ? model : "",
                 {to_physical(geometry.x, scale), to_physical(geometry.y, scale)},
                 {to_physical(geometry.width, scale), to_physical(geometry.height, scale)},
                 scale};
}

Status not_on_screen(const std::string& label) { return fail("window " + label + " is not realized"); }

/// Second launches of the running instance: each connection is read as its
/// bytes arrive, so a client that sends nothing never holds up the event loop;
/// one that stays silent past the limit is dropped.
class GuardWatch {
 public:
  GuardWatch(App* app, SingleInstanceGuard* guard, App::SecondInstanceHook hook)
      : app_(app), guard_(guard), hook_(std::move(hook)) {}
  ~GuardWatch() {
    for (auto& pending : pending_) {
      g_source_remove(pending->read_source);
      g_source_remove(pending->limit_source);
    }
  }
  GuardWatch(const GuardWatch&) = delete;
  GuardWatch& operator=(const GuardWatch&) = delete;

  void accept() {
    auto connection = guard_->accept_pending();
    if (!connection || pending_.size() >= kMaxPending) return;
    auto pending = std::make_unique<Pending>(Pending{this, std::move(connection), 0, 0});
    Pending* raw = pending.get();
    raw->read_source = g_unix_fd_add(raw->connection->fd(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                     [](gint, GIOCondition, gpointer data) -> gboolean {
                                       static_cast<Pending*>(data)->watch->read(static_cast<Pending*>(data));
                                       return G_SOURCE_CONTINUE;  // read() removes the source when it is done
                                     },
                                     raw);
    raw->limit_source = g_timeout_add(kReadLimitMs, [](gpointer data) -> gboolean {
      static_cast<Pending*>(data)->watch->finish(static_cast<Pending*>(data));
      return G_SOURCE_CONTINUE;  // finish() has removed it
    }, raw);
    pending_.push_back(std::move(pending));
  }

 private:
  struct Pending {
    GuardWatch* watch;
    std::unique_ptr<LaunchConnection> connection;
    guint read_source;
    guint limit_source;
  };
  static constexpr size_t kMaxPending = 16;
  static constexpr guint kReadLimitMs = 5000;

  void read(Pending* pending) {
    switch (pending->connection->read_available()) {
      case LaunchConnection::Progress::Waiting:
        return;
      case LaunchConnection::Progress::Complete: {
        const LaunchRequest request = pending->connection->request();
        finish(pending);
        hook_(*app_, request);
        return;
      }
      case LaunchConnection::Progress::Dropped:
        finish(pending);
        return;
    }
  }

  void finish(Pending* pending) {
    g_source_remove(pending->read_source);
    g_source_remove(pending->limit_source);
    std::erase_if(pending_, [pending](const auto& p) { return p.get() == pending; });
  }

  App* app_;
  SingleInstanceGuard* guard_;
  App::SecondInstanceHook hook_;
  std::vector<std::unique_ptr<Pending>> pending_;
};

}  // namespace

double process_uptime_ms() {
  // Field 22 of /proc/self/stat is the start time in clock ticks after boot.
  std::ifstream stat("/proc/self/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = content.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(content.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) start_ticks = std::stoull(field);
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  return now_ms - static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ---------------------------------------------------------------- Builder

App::Builder& App::Builder::single_instance(SecondInstanceHook hook) {
  second_instance_ = std::move(hook);
  return *this;
}
App::Builder& App::Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
App::Builder& App::Builder::on_window_event(WindowEventHook hook) {
  window_event_ = std::move(hook);
  return *this;
}
App::Builder& App::Builder::invoke_handler(CommandHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}
App::Builder& App::Builder::automation(bool allowed) {
  automation_ = allowed;
  return *this;
}

Result<int> App::Builder::run(AppContext context, std::vector<std::string> args) {
  if (!automation_) {
    // No inspector or automation listener unless a test asked for one.
    ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }

  std::unique_ptr<SingleInstanceGuard> guard;
  if (second_instance_) {
    auto runtime_dir = private_runtime_dir();
    if (!runtime_dir) return fail(runtime_dir.error());
    char cwd[4096];
    LaunchRequest self{std::move(args), ::getcwd(cwd, sizeof(cwd)) ? cwd : ""};
    auto acquired = SingleInstanceGuard::acquire(*runtime_dir, context.config.identifier, self);
    if (!acquired) return fail(acquired.error().context("single-instance guard failed"));
    if (std::holds_alternative<SingleInstanceGuard::Forwarded>(*acquired)) return 0;
    guard = std::move(std::get<0>(*acquired));
  }

  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise the display (is DISPLAY set?)");
  g_set_application_name("Quenari");

  App app(std::make_unique<Impl>(std::move(context), std::move(window_event_), std::move(invoke_handler_), automation_));

  std::unique_ptr<GuardWatch> watch;
  guint watch_id = 0;
  if (guard) {
    watch = std::make_unique<GuardWatch>(&app, guard.get(), second_instance_);
    watch_id = g_unix_fd_add(
        guard->listen_fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          static_cast<GuardWatch*>(data)->accept();
          return G_SOURCE_CONTINUE;
        },
        watch.get());
  }

  if (setup_) {
    if (auto status = setup_(app); !status) {
      if (watch_id) g_source_remove(watch_id);
      return fail(status.error());
    }
  }
  const int code = app.impl().run_loop();
  if (watch_id) g_source_remove(watch_id);
  return code;
}

// ---------------------------------------------------------------- App forwarding

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->attach(this); }
App::~App() = default;

void App::dispatch(std::function<void()> work) { impl_->dispatch(std::move(work)); }
void App::exit(int code) { impl_->exit(code); }
void App::emit(const std::string& event, const OrderedJson& payload) { impl_->emit_to_all(event, payload); }
void App::emit_to(const std::string& label, const std::string& event, const OrderedJson& payload) {
  impl_->emit_to(label, event, payload);
}
const AppContext& App::context() const { return impl_->context; }
StateRegistry& App::state() { return impl_->registry; }

Status App::create_window(const WindowOptions& options) { return impl_->create_window(options); }
bool App::has_window(const std::string& label) const { return impl_->find(label) != nullptr; }
std::vector<std::string> App::window_labels() const { return impl_->labels(); }

Status App::show_window(const std::string& label) {
  auto record = impl_->require(label);
  if (!record) return fail(record.error());
  gtk_widget_show((*record)->window);
  return {};
}

Status App::hide_window(const std::string& label) {
  auto record = impl_->require(label);
  if (!record) return fail(record.error());
  gtk_widget_hide((*record)->window);
  return {};
}

Status App::unminimize_window(const std::string& label) {
  auto record = impl_->require(label);
  if (!record) return fail(record.error());
  gtk_window_deiconify(GTK_WINDOW((*record)->window));
  return {};
}

Status App::minimize_window(const std::string& label) {
  auto record = impl_->require(label);
  if (!record) return fail(record.error());
  gtk_window_iconify(GTK_WINDOW((*record)->window));
  return {};
}

Status App::focus_window(const std::string& label) {
  auto record = impl_->require(label);
  if (!record) return fail(record.error());
  if (!(*record)->options.focusable) return {};
  // A window manager that prevents focus stealing honours the request only
  // with a time newer than the user's last action elsewhere: the X server's
  // current time, not "no time" (which GTK turns into our last input's time).
  guint32 now = GDK_CURRENT_TIME;
  if (GdkWindow* gdk_window = gtk_widget_get_window((*record)->window); gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
    // The server's answer arrives as a property change on this window.
    gdk_window_set_events(gdk_window, GdkEventMask(gdk_window_get_events(gdk_window) | GDK_PROPERTY_CHANGE_MASK));
    now = gdk_x11_get_server_time(gdk_window);
  }
  gtk_window_present_with_time(GTK_WINDOW((*record)->window), now);
  return {};
}

Status App::toggle_maximize(const std::string& label) {
  auto record = impl_->require(label);
  if (!record) return fail(record.error());
  auto* window = GTK_WINDOW((*record)->window);
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
  return {};
}

Status App::start_dragging(const std::string& label) {
  auto record = impl_->require(label);
  if (!record) return fail(record.error());
  GdkDisplay* display = gtk_widget_get_display((*record)->window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW((*record)->window), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Status App::request_close(const std::string& label) {
  if (!impl_->find(label)) return fail("window not found: " + label);
  impl_->handle_close_request(label);
  return {};
}

Status App::set_position(const std::string& label, PhysicalPosition position) {
  auto record = impl_->require(label);
  if (!record) return fail(record.error());
  GtkWidget* widget = (*record)->window;
  const double scale = scale_of(widget);
  const int x = static_cast<int>(std::lround(position.x / scale));
  const int y = static_cast<int>(std::lround(position.y / scale));
  gtk_window_move(GTK_WINDOW(widget), x, y);
  // A hidden window only records the wish; move its native window too so the
  // position holds before it is first shown.
  if (GdkWindow* gdk_window = gtk_widget_get_window(widget); gdk_window && !gtk_widget_get_mapped(widget)) {
    gdk_window_move(gdk_window, x, y);
  }
  return {};
}

Status App::set_ignore_cursor_events(const std::string& label, bool ignore) {
  auto record = impl_->require(label);
  if (!record) return fail(record.error());
  GdkWindow* gdk_window = gtk_widget_get_window((*record)->window);
  if (!gdk_window) return not_on_screen(label);
  if (ignore) {
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk_window, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gdk_window, nullptr, 0, 0);
  }
  return {};
}

Result<PhysicalPosition> App::outer_position(const std::string& label) const {
  auto record = impl_->require(label);
  if (!record) return fail(record.error());
  GtkWidget* widget = (*record)->window;
  const double scale = scale_of(widget);
  int x = 0, y = 0;
  if (GdkWindow* gdk_window = gtk_widget_get_window(widget); gdk_window && gtk_widget_get_mapped(widget)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    x = frame.x;
    y = frame.y;
  } else {
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  }
  return PhysicalPosition{to_physical(x, scale), to_physical(y, scale)};
}

Result<PhysicalPosition> App::inner_position(const std::string& label) const {
  auto record = impl_->require(label);
  if (!record) return fail(record.error());
  GtkWidget* widget = (*record)->window;
  const double scale = scale_of(widget);
  int x = 0, y = 0;
  if (GdkWindow* gdk_window = gtk_widget_get_window(widget); gdk_window && gtk_widget_get_mapped(widget)) {
    gdk_window_get_origin(gdk_window, &x, &y);
  } else {
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  }
  return PhysicalPosition{to_physical(x, scale), to_physical(y, scale)};
}

Result<PhysicalSize> App::inner_size(const std::string& label) const {
  auto record = impl_->require(label);
  if (!record) return fail(record.error());
  GtkWidget* widget = (*record)->window;
  const double scale = scale_of(widget);
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
  return PhysicalSize{to_physical(w, scale), to_physical(h, scale)};
}

Result<PhysicalSize> App::outer_size(const std::string& label) const {
  auto record = impl_->require(label);
  if (!record) return fail(record.error());
  GtkWidget* widget = (*record)->window;
  if (GdkWindow* gdk_window = gtk_widget_get_window(widget); gdk_window && gtk_widget_get_mapped(widget)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    const double scale = scale_of(widget);
    return PhysicalSize{to_physical(frame.width, scale), to_physical(frame.height, scale)};
  }
  return inner_size(label);
}

Result<double> App::scale_factor(const std::string& label) const {
  auto record = impl_->require(label);
  if (!record) return fail(record.error());
  return scale_of((*record)->window);
}

Result<WindowFlags> App::window_flags(const std::string& label) const {
  auto record = impl_->require(label);
  if (!record) return fail(record.error());
  const WindowRecord& r = **record;
  GtkWindow* window = GTK_WINDOW(r.window);
  WindowFlags flags;
  flags.visible = gtk_widget_get_visible(r.window);
  flags.maximized = gtk_window_is_maximized(window);
  if (GdkWindow* gdk_window = gtk_widget_get_window(r.window)) {
    const GdkWindowState state = gdk_window_get_state(gdk_window);
    flags.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    flags.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  flags.focused = gtk_window_is_active(window);
  flags.decorated = gtk_window_get_decorated(window);
  flags.resizable = gtk_window_get_resizable(window);
  flags.always_on_top = r.options.always_on_top;
  flags.minimizable = r.options.minimizable;
  flags.maximizable = r.options.maximizable;
  flags.closable = gtk_window_get_deletable(window);
  flags.enabled = gtk_widget_get_sensitive(r.window);
  const char* title = gtk_window_get_title(window);
  flags.title = title ? title : "";
  flags.dark = r.options.dark_title_bar;
  return flags;
}

std::optional<Monitor> App::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  return monitor_info(monitor);
}

std::optional<Monitor> App::current_monitor(const std::string& label) const {
  const auto* record = impl_->find(label);
  GdkDisplay* display = gdk_display_get_default();
  if (!record || !display) return std::nullopt;
  if (GdkWindow* gdk_window = gtk_widget_get_window(record->window)) {
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window)) return monitor_info(monitor);
  }
  return primary_monitor();
}

std::optional<Monitor> App::monitor_from_point(double x, double y) const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    Monitor m = monitor_info(gdk_display_get_monitor(display, i));
    if (x >= m.position.x && y >= m.position.y && x < m.position.x + m.size.width &&
        y < m.position.y + m.size.height) {
      return m;
    }
  }
  return std::nullopt;
}

std::vector<Monitor> App::available_monitors() const {
  std::vector<Monitor> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return monitors;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    monitors.push_back(monitor_info(gdk_display_get_monitor(display, i)));
  }
  return monitors;
}

Result<PhysicalPosition> App::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return PhysicalPosition{x, y};
}

// ---------------------------------------------------------------- Impl: loop

App::Impl::Impl(AppContext ctx, App::WindowEventHook window_event, App::CommandHandler invoke_handler, bool automation)
    : context(std::move(ctx)),
      window_event_(std::move(window_event)),
      invoke_handler_(std::move(invoke_handler)),
      automation_(automation) {}

App::Impl::~Impl() {
  for (auto& [label, record] : windows_) {
    if (record->window) gtk_widget_destroy(record->window);
  }
}

void App::Impl::dispatch(std::function<void()> work) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_dispatch_call, new DispatchCall{std::move(work)},
                             free_dispatch_call);
}

void App::Impl::exit(int code) {
  dispatch([this, code] {
    exit_code_ = code;
    gtk_main_quit();
  });
}

int App::Impl::run_loop() {
  gtk_main();
  return exit_code_;
}

// ---------------------------------------------------------------- Impl: windows

WindowRecord* App::Impl::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

const WindowRecord* App::Impl::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Result<WindowRecord*> App::Impl::require(const std::string& label) {
  if (auto* record = find(label)) return record;
  return fail("window not found: " + label);
}

Result<const WindowRecord*> App::Impl::require(const std::string& label) const {
  if (const auto* record = find(label)) return record;
  return fail("window not found: " + label);
}

std::vector<std::string> App::Impl::labels() const { return window_order_; }

void App::Impl::handle_close_request(const std::string& label) {
  WindowEvent event(WindowEvent::Kind::CloseRequested, label);
  if (window_event_) window_event_(*app_, event);
  if (event.close_prevented()) return;
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  GtkWidget* window = it->second->window;
  windows_.erase(it);
  std::erase(window_order_, label);
  gtk_widget_destroy(window);
}

Status App::Impl::create_window(const WindowOptions& options) {
  if (options.label.empty()) return fail("a window needs a label");
  if (windows_.contains(options.label)) return fail("a window with the label " + options.label + " already exists");

  auto record = std::make_unique<WindowRecord>();
  record->options = options;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return fail("failed to create window " + options.label);
  GtkWindow* gtk_window = GTK_WINDOW(window);
  record->window = window;

  gtk_window_set_title(gtk_window, options.title.c_str());
  gtk_window_set_default_size(gtk_window, options.width, options.height);
  if (options.min_size) {
    GdkGeometry hints{};
    hints.min_width = options.min_size->first;
    hints.min_height = options.min_size->second;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gtk_window, options.decorations);
  gtk_window_set_resizable(gtk_window, options.resizable);
  gtk_window_set_deletable(gtk_window, options.closable);
  if (!options.resizable) gtk_widget_set_size_request(window, options.width, options.height);
  gtk_window_set_keep_above(gtk_window, options.always_on_top);
  gtk_window_set_accept_focus(gtk_window, options.focusable);
  gtk_window_set_focus_on_map(gtk_window, options.focusable);
  gtk_window_set_skip_taskbar_hint(gtk_window, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(gtk_window, options.skip_taskbar);
  if (options.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, visual);
    }
    gtk_widget_set_app_paintable(window, TRUE);
  }

  const Icon& icon = context.default_window_icon;
  if (!icon.rgba.empty() && icon.rgba.size() == static_cast<size_t>(icon.width) * icon.height * 4) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    gtk::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                                static_cast<int>(icon.width),
                                                                static_cast<int>(icon.height),
                                                                static_cast<int>(icon.width * 4)));
    g_bytes_unref(bytes);
    gtk_window_set_icon(gtk_window, pixbuf.get());
  }

  const bool automated = automation_ && !automation_attached_;
  WindowRecord* raw = record.get();
  WebKitWebView* view = create_web_view(*raw, automated);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  struct CloseData {
    Impl* impl;
    std::string label;
  };
  g_signal_connect_data(
      window, "delete-event",
      G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        auto* d = static_cast<CloseData*>(data);
        d->impl->handle_close_request(d->label);
        return TRUE;  // handle_close_request destroys the window itself when the close goes ahead
      }),
      new CloseData{this, options.label}, [](gpointer data, GClosure*) { delete static_cast<CloseData*>(data); },
      GConnectFlags(0));

  if (options.maximized) gtk_window_maximize(gtk_window);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_realize(window);
  if (options.dark_title_bar) {
    // The dark variant also paints the window itself until its page is drawn.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    if (GdkWindow* gdk_window = gtk_widget_get_window(window); gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
      gdk_x11_window_set_theme_variant(gdk_window, const_cast<char*>("dark"));
    }
  }
  if (options.visible) gtk_widget_show(window);

  windows_.emplace(options.label, std::move(record));
  window_order_.push_back(options.label);
  if (automated) automation_attached_ = true;

  // A hidden window's page waits until a visible window has painted, so the
  // first screen the user sees does not share the start with it.
  const bool visible_window_waiting = std::any_of(windows_.begin(), windows_.end(), [](const auto& entry) {
    return entry.second->options.visible && !entry.second->painted;
  });
  if (!options.visible && visible_window_waiting) {
    deferred_loads_.push_back(options.label);
    if (!deferred_timer_) {
      deferred_timer_ = g_timeout_add(kDeferredLoadLimitMs, +[](gpointer data) -> gboolean {
        static_cast<App::Impl*>(data)->load_deferred_pages(/*from_timer=*/true);
        return G_SOURCE_REMOVE;
      }, this);
    }
  } else {
    load_page(*find(options.label));
  }
  return {};
}

void App::Impl::load_page(WindowRecord& record) {
  const std::string uri = std::string(kOrigin) + "/" + record.options.page;
  webkit_web_view_load_uri(record.view, uri.c_str());
}

void App::Impl::load_deferred_pages(bool from_timer) {
  if (deferred_timer_ && !from_timer) g_source_remove(deferred_timer_);
  deferred_timer_ = 0;
  for (const auto& label : std::exchange(deferred_loads_, {})) {
    if (WindowRecord* record = find(label)) load_page(*record);
  }
}

}  // namespace quenari::platform
