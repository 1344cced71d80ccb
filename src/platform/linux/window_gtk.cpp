// Windows: creation from their options, the operations the host uses, their
// state as the window system reports it, and monitors.

#include <algorithm>
#include <cmath>

#include "core/logging.hpp"
#include "platform/linux/app_impl.hpp"

// Xlib defines macros (Status, None, …) that collide with ordinary names;
// it comes last and they are dropped again.
#include <gdk/gdkx.h>
#undef Status
#undef None

namespace quenari::platform {

namespace {

/// How long a page loaded ahead waits at most for another window's first frame.
constexpr guint kHiddenPageLoadLimitSeconds = 3;

// GTK reports whole-number scale factors. The result is a double so that set_position can divide
// by it and round, rather than lose the remainder to integer division.
double scale_of(GtkWidget* widget) { return static_cast<double>(gtk_widget_get_scale_factor(widget)); }

// Rounds to the nearest whole pixel, with halves going away from zero. A logical 101 at scale 2
// gives 202.
int to_physical(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

// GDK gives monitor geometry in logical pixels, so position and size are both multiplied by this
// monitor's own scale. A monitor at x 1920 that is 1920 wide, with scale 2, is described as
// starting at 3840 and being 3840 wide. A monitor without a model name gets an empty one.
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

/// The window's native window while it is on screen.
GdkWindow* mapped_gdk_window(GtkWidget* widget) {
  // A widget has no GdkWindow before it is realized, and a realized one may still be hidden. Both
  // cases give null, which callers take as "there is no frame to measure".
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  return gdk_window && gtk_widget_get_mapped(widget) ? gdk_window : nullptr;
}

// The pointer hangs off the default seat of the default display. Null comes back when either is
// absent, so callers have to check before asking for a position.
GdkDevice* pointer_device() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

/// Window-manager functions a window without its minimize, maximize or close button still has.
GdkWMFunction window_functions(const WindowOptions& options) {
  // Moving is offered in all cases; the other bits follow the options. GDK_FUNC_ALL stays out,
  // because with it set GDK reads the remaining bits as functions to take away. A window that is
  // resizable and closable gets MOVE, RESIZE and CLOSE.
  int functions = GDK_FUNC_MOVE;
  if (options.resizable) functions |= GDK_FUNC_RESIZE;
  if (options.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (options.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (options.closable) functions |= GDK_FUNC_CLOSE;
  return static_cast<GdkWMFunction>(functions);
}

// When this holds, apply_native_options sends no function hint at all and the window manager keeps
// its defaults.
bool has_every_function(const WindowOptions& options) {
  return options.resizable && options.minimizable && options.maximizable && options.closable;
}

// ---- the steps of creating a window

void apply_window_options(GtkWindow* window, const WindowOptions& options) {
  // Everything here is set before the native window exists. create_window calls this ahead of
  // apply_native_options, which realizes the widget, and the visual chosen below has to be in
  // place by then.
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  if (options.min_size) {
    GdkGeometry hints{};
    hints.min_width = options.min_size->first;
    hints.min_height = options.min_size->second;
    // The mask tells GTK which fields of the zeroed structure count. Without a minimum size in the
    // options no hints are set, and GTK works out the minimum from the content.
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, options.decorations);
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_deletable(window, options.closable);
  // GTK gives a window that cannot be resized the size its content requests and disregards the
  // default size. The explicit size request is what makes the configured width and height hold.
  if (!options.resizable) gtk_widget_set_size_request(GTK_WIDGET(window), options.width, options.height);
  gtk_window_set_keep_above(window, options.always_on_top);
  gtk_window_set_accept_focus(window, options.focusable);
  gtk_window_set_focus_on_map(window, options.focusable);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
  // The pager follows the taskbar option, so a window left out of one is left out of the other
  // too.
  gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
  if (options.transparent) {
    // Per-pixel transparency needs a visual with an alpha channel. A screen without one returns
    // null, and the window then keeps its default visual.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window)))) {
      gtk_widget_set_visual(GTK_WIDGET(window), visual);
    }
    // Stops GTK from painting the theme's background, which would otherwise cover the transparent
    // area.
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }
  // The window is not shown yet. GTK remembers the request and applies it when the window is
  // mapped.
  if (options.maximized) gtk_window_maximize(window);
}

// Expects tightly packed RGBA, four bytes a pixel with no padding between rows. A 32 by 32 icon
// must hold exactly 4096 bytes, with a row stride of 128. Empty data or a different length leaves
// the window without an icon of its own, because the pixbuf would otherwise read past the buffer
// or show skewed rows.
void set_window_icon(GtkWindow* window, const Icon& icon) {
  if (icon.rgba.empty() || icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4) return;
  // g_bytes_new copies the pixels, and the pixbuf keeps a reference to that copy, so the icon does
  // not depend on the caller's buffer staying alive.
  gtk::GBytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  gtk::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                              static_cast<int>(icon.width),
                                                              static_cast<int>(icon.height),
                                                              static_cast<int>(icon.width * 4)));
  gtk_window_set_icon(window, pixbuf.get());
}

/// Settings that need the native window: the functions the window manager
/// offers, and the dark frame of this window only.
void apply_native_options(GtkWidget* widget, const WindowOptions& options) {
  // Realizing creates the native window without showing it. This also lets
  // set_ignore_cursor_events and set_position reach the native window of one that starts hidden.
  gtk_widget_realize(widget);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!gdk_window) return;
  if (!has_every_function(options)) gdk_window_set_functions(gdk_window, window_functions(options));
  if (options.dark_title_bar) use_dark_frame(widget);
}

// What a signal handler needs to find its window again. It carries the label rather than a record
// pointer, so the record is looked up when the event arrives. Each connection allocates its own
// copy and deletes it when the connection goes away.
struct CloseData {
  App::Impl* impl;
  std::string label;
};

// Routes the window manager's close request to handle_close_request. Returning TRUE keeps GTK's
// default handler from destroying the window, so a close that the host prevented leaves it intact.
void connect_close_request(GtkWidget* window, App::Impl* impl, const std::string& label) {
  g_signal_connect_data(
      window, "delete-event",
      G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        auto* d = static_cast<CloseData*>(data);
        d->impl->handle_close_request(d->label);
        return TRUE;  // handle_close_request destroys the window itself when the close goes ahead
      }),
      new CloseData{impl, label}, [](gpointer data, GClosure*) { delete static_cast<CloseData*>(data); },
      GConnectFlags(0));
}

/// Ctrl+Q, with no other modifier, in any keyboard layout: the key that gives
/// "q" in the first layout counts as well.
bool is_quit_shortcut(const GdkEventKey* key) {
  // The mask drops lock keys such as Caps Lock and Num Lock from the state, so they do not get in
  // the way. The exact comparison that follows still rejects Ctrl+Shift+Q and Ctrl+Alt+Q.
  const guint modifiers = key->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers != GDK_CONTROL_MASK) return false;
  // Lowercasing covers Caps Lock, which turns the key value into a capital Q.
  if (gdk_keyval_to_lower(key->keyval) == GDK_KEY_q) return true;
  guint first_layout_keyval = 0;
  GdkKeymap* keymap =
      gdk_keymap_get_for_display(key->window ? gdk_window_get_display(key->window) : gdk_display_get_default());
  // Translates the same physical key again as if the first layout (group 0) were active and no
  // modifier were held. With a Cyrillic layout in use and a Latin one listed first, the key that
  // types a Cyrillic letter still comes out as q here. A key with no meaning in that layout makes
  // the call return false.
  return gdk_keymap_translate_keyboard_state(keymap, key->hardware_keycode, GdkModifierType(0), 0,
                                             &first_layout_keyval, nullptr, nullptr, nullptr) &&
         gdk_keyval_to_lower(first_layout_keyval) == GDK_KEY_q;
}

// The handler answers FALSE for other keys, so they go on to the page as usual, and TRUE for the
// shortcut, which ends the signal there.
void connect_quit_shortcut(GtkWidget* window, App::Impl* impl, const std::string& label) {
  // Connected before the window's own handler, which hands keys to the focused
  // widget: the page never sees the shortcut, not even in a text field.
  g_signal_connect_data(
      window, "key-press-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer data) -> gboolean {
        if (!is_quit_shortcut(key)) return FALSE;
        auto* d = static_cast<CloseData*>(data);
        d->impl->handle_quit_shortcut(d->label);
        return TRUE;
      }),
      new CloseData{impl, label}, [](gpointer data, GClosure*) { delete static_cast<CloseData*>(data); },
      GConnectFlags(0));
}

/// Where the window's frame (or its inside) stands; a window not on screen
/// answers the position it was given.
Result<PhysicalPosition> window_position(const WindowRecord& r, bool frame) {
  // There are three sources, in this order: the outer corner including the window manager's frame,
  // the corner of the content area, and, for a window not on screen, GTK's own record of the
  // position. All three are in logical pixels and are scaled together at the end.
  GtkWidget* widget = r.window.get();
  int x = 0, y = 0;
  if (GdkWindow* gdk_window = mapped_gdk_window(widget); gdk_window && frame) {
    GdkRectangle extents{};
    gdk_window_get_frame_extents(gdk_window, &extents);
    x = extents.x;
    y = extents.y;
  } else if (gdk_window) {
    gdk_window_get_origin(gdk_window, &x, &y);
  } else {
    gtk_window_get_position(r.gtk_window(), &x, &y);
  }
  const double scale = scale_of(widget);
  return PhysicalPosition{to_physical(x, scale), to_physical(y, scale)};
}

}  // namespace

// Works on X11 windows and does nothing on other backends, since the theme variant is an X11
// window property. The widget is realized first because the property needs a native window to sit
// on.
void use_dark_frame(GtkWidget* window) {
  gtk_widget_realize(window);
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
  // GTK writes the variant of the whole theme again whenever the window is
  // mapped, so this window's own one is set after that, every time.
  g_signal_connect_after(window, "map", G_CALLBACK(+[](GtkWidget* mapped, gpointer) {
                           if (GdkWindow* native = gtk_widget_get_window(mapped); native && GDK_IS_X11_WINDOW(native)) {
                             gdk_x11_window_set_theme_variant(native, const_cast<char*>("dark"));
                           }
                         }),
                         nullptr);
  // Sets the variant at once as well, so the window manager finds it before the first map. The
  // handler above covers the maps that follow.
  gdk_x11_window_set_theme_variant(gdk_window, const_cast<char*>("dark"));
}

// ---------------------------------------------------------------- creation and close

Status App::Impl::create_window(const WindowOptions& options) {
  // Labels are the keys of windows_ and the names operations use to reach a window, so empty and
  // duplicate ones are turned away before any widget is created.
  if (options.label.empty()) return fail("a window needs a label");
  if (windows_.contains(options.label)) return fail("a window with the label " + options.label + " already exists");

  // The record lives on the heap and is owned by this function until it is moved into windows_. A
  // return before that point destroys it and leaves the maps as they were.
  auto record = std::make_unique<WindowRecord>();
  record->options = options;
  record->window.reset(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (!record->window) return fail("failed to create window " + options.label);
  GtkWidget* window = record->window.get();

  apply_window_options(record->gtk_window(), options);
  set_window_icon(record->gtk_window(), context.default_window_icon);

  // Automation goes to a single window, the first one created while it is switched on. The flag is
  // set further down, once the window has been registered.
  const bool automated = automation_ && !automation_attached_;
  WebKitWebView* view = create_web_view(*record, automated);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  connect_close_request(window, this, options.label);
  if (options.quit_shortcut) connect_quit_shortcut(window, this, options.label);
  // Comes after the view and the handlers are in place and before the window is shown, so the
  // window manager sees the right functions and frame from the first map.
  apply_native_options(window, options);
  if (options.visible) gtk_widget_show(window);

  // Moving the unique_ptr into the map leaves the record at the same address, so this reference
  // stays valid after the move.
  WindowRecord& created = *record;
  windows_.emplace(options.label, std::move(record));
  window_order_.push_back(options.label);
  if (automated) automation_attached_ = true;

  // A hidden window's page waits until the window is first shown, so it
  // costs nothing at start-up; one loaded ahead waits for the first painted
  // frame of another window (load_hidden_pages), and at most a few seconds.
  if (options.visible) {
    // A window that is visible from the start loads its page now. A hidden one without
    // load_while_hidden has no timer either; its page is requested by show_window.
    load_page(created);
  } else if (options.load_while_hidden && hidden_page_timer_ == 0) {
    // One timer serves all windows waiting at that moment, hence the test for zero. The callback
    // clears the id before loading, so a hidden window created later can start a new timer.
    hidden_page_timer_ = g_timeout_add_seconds_full(G_PRIORITY_LOW, kHiddenPageLoadLimitSeconds, +[](gpointer data) -> gboolean {
      auto* impl = static_cast<App::Impl*>(data);
      impl->hidden_page_timer_ = 0;
      impl->load_hidden_pages();
      return G_SOURCE_REMOVE;
    }, this, nullptr);
  }
  return {};
}

// Goes through all windows, not just the one that started the timer. A page already requested, for
// instance because the window was shown in the meantime, is skipped and not loaded a second time.
void App::Impl::load_hidden_pages() {
  for (auto& [label, record] : windows_) {
    if (record->options.load_while_hidden && !record->page_requested) load_page(*record);
  }
}

// Returns null for an unknown label. The pointer stays valid until handle_close_request erases the
// record; adding other windows does not move it.
WindowRecord* App::Impl::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

const WindowRecord* App::Impl::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// The host's handler runs while the window is still registered, so it can query or hide the window
// and prevent the close. Without a handler the close goes ahead.
void App::Impl::handle_close_request(const std::string& label) {
  WindowEvent event(WindowEvent::Kind::CloseRequested, label);
  if (window_event_) window_event_(*app_, event);
  if (event.close_prevented()) return;
  // Erasing the record destroys the window.
  std::erase(window_order_, label);
  // Has to be the last use of label here: when the call comes from the delete-event handler, label
  // refers to the string in CloseData, which belongs to the window being destroyed.
  windows_.erase(label);
}

// Passes the request on and leaves the window open. What quitting means is up to the host, and
// without a handler the shortcut has no effect.
void App::Impl::handle_quit_shortcut(const std::string& label) {
  WindowEvent event(WindowEvent::Kind::QuitRequested, label);
  if (window_event_) window_event_(*app_, event);
}

// ---------------------------------------------------------------- operations

Status App::show_window(const std::string& label) {
  return impl_->with_window(label, [this](WindowRecord& r) -> Status {
    gtk_widget_show(r.window.get());
    // The first showing of a window created hidden is the moment its page is loaded, unless
    // load_hidden_pages got there earlier.
    if (!r.page_requested) impl_->load_page(r);
    return {};
  });
}

Status App::hide_window(const std::string& label) {
  return impl_->with_window(label, [](WindowRecord& r) -> Status {
    // Hiding keeps the record and the web view, so a later show_window brings back the same page.
    gtk_widget_hide(r.window.get());
    return {};
  });
}

Status App::unminimize_window(const std::string& label) {
  return impl_->with_window(label, [](WindowRecord& r) -> Status {
    gtk_window_deiconify(r.gtk_window());
    return {};
  });
}

Status App::minimize_window(const std::string& label) {
  return impl_->with_window(label, [](WindowRecord& r) -> Status {
    // This is a request to the window manager. The minimized flag in window_flags changes once the
    // window system reports the new state.
    gtk_window_iconify(r.gtk_window());
    return {};
  });
}

Status App::focus_window(const std::string& label) {
  return impl_->with_window(label, [](WindowRecord& r) -> Status {
    // A window that must not take focus is left alone, and the call still counts as a success.
    if (!r.options.focusable) return {};
    // A window manager that prevents focus stealing honours the request only
    // with a time newer than the user's last action elsewhere: the X server's
    // current time, not "no time" (which GTK turns into our last input's time).
    guint32 now = GDK_CURRENT_TIME;
    if (GdkWindow* gdk_window = gtk_widget_get_window(r.window.get()); gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
      // The server's answer arrives as a property change on this window.
      gdk_window_set_events(gdk_window, GdkEventMask(gdk_window_get_events(gdk_window) | GDK_PROPERTY_CHANGE_MASK));
      // Waits for the server's reply. Without the property-change event selected above, the notice
      // it waits for would not be delivered.
      now = gdk_x11_get_server_time(gdk_window);
    }
    gtk_window_present_with_time(r.gtk_window(), now);
    return {};
  });
}

Status App::toggle_maximize(const std::string& label) {
  return impl_->with_window(label, [](WindowRecord& r) -> Status {
    // Decides by the state the window system last reported, so a maximize done by the user through
    // the title bar is taken into account.
    if (gtk_window_is_maximized(r.gtk_window())) {
      gtk_window_unmaximize(r.gtk_window());
    } else {
      gtk_window_maximize(r.gtk_window());
    }
    return {};
  });
}

Status App::start_dragging(const std::string& label) {
  return impl_->with_window(label, [](WindowRecord& r) -> Status {
    GdkDevice* pointer = pointer_device();
    if (!pointer) return fail("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Hands the move over to the window manager, which follows the pointer from here. Button 1 is
    // the primary button, the one whose release ends the drag, and the coordinates are relative to
    // the root window, as GTK expects.
    gtk_window_begin_move_drag(r.gtk_window(), 1, x, y, GDK_CURRENT_TIME);
    return {};
  });
}

Status App::set_position(const std::string& label, PhysicalPosition position) {
  return impl_->with_window(label, [position](WindowRecord& r) -> Status {
    GtkWidget* widget = r.window.get();
    const double scale = scale_of(widget);
    // GTK positions windows in logical pixels, so a physical position may not be met exactly. At
    // scale 2, 301 becomes 150.5, is rounded to 151, and puts the window at 302.
    const int x = static_cast<int>(std::lround(position.x / scale));
    const int y = static_cast<int>(std::lround(position.y / scale));
    gtk_window_move(r.gtk_window(), x, y);
    // A hidden window only records the wish; move its native window too so the
    // position holds before it is first shown.
    if (GdkWindow* gdk_window = gtk_widget_get_window(widget); gdk_window && !gtk_widget_get_mapped(widget)) {
      gdk_window_move(gdk_window, x, y);
    }
    return {};
  });
}

Status App::set_ignore_cursor_events(const std::string& label, bool ignore) {
  return impl_->with_window(label, [&label, ignore](WindowRecord& r) -> Status {
    GdkWindow* gdk_window = gtk_widget_get_window(r.window.get());
    if (!gdk_window) return fail("window " + label + " is not realized");
    if (ignore) {
      // An empty input region means no point of the window accepts the pointer, so clicks reach
      // whatever lies beneath. The null region in the other branch removes the shape and makes the
      // whole window respond again.
      gtk::Owned<cairo_region_t, cairo_region_destroy> empty(cairo_region_create());
      gdk_window_input_shape_combine_region(gdk_window, empty.get(), 0, 0);
    } else {
      gdk_window_input_shape_combine_region(gdk_window, nullptr, 0, 0);
    }
    return {};
  });
}

// ---------------------------------------------------------------- queries

Result<PhysicalPosition> App::outer_position(const std::string& label) const {
  return impl_->with_window(label, [](const WindowRecord& r) { return window_position(r, /*frame=*/true); });
}

Result<PhysicalPosition> App::inner_position(const std::string& label) const {
  return impl_->with_window(label, [](const WindowRecord& r) { return window_position(r, /*frame=*/false); });
}

Result<PhysicalSize> App::inner_size(const std::string& label) const {
  return impl_->with_window(label, [](const WindowRecord& r) -> Result<PhysicalSize> {
    const double scale = scale_of(r.window.get());
    int w = 0, h = 0;
    // Gives the size of the content without the window manager's frame, in logical pixels. 800 by
    // 600 at scale 2 is answered as 1600 by 1200.
    gtk_window_get_size(r.gtk_window(), &w, &h);
    return PhysicalSize{to_physical(w, scale), to_physical(h, scale)};
  });
}

Result<PhysicalSize> App::outer_size(const std::string& label) const {
  return impl_->with_window(label, [this, &label](const WindowRecord& r) -> Result<PhysicalSize> {
    GdkWindow* gdk_window = mapped_gdk_window(r.window.get());
    // A window not on screen has no frame to measure, so its inner size stands in for the outer
    // one.
    if (!gdk_window) return inner_size(label);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    const double scale = scale_of(r.window.get());
    return PhysicalSize{to_physical(frame.width, scale), to_physical(frame.height, scale)};
  });
}

Result<double> App::scale_factor(const std::string& label) const {
  return impl_->with_window(label, [](const WindowRecord& r) -> Result<double> { return scale_of(r.window.get()); });
}

Result<WindowFlags> App::window_flags(const std::string& label) const {
  return impl_->with_window(label, [](const WindowRecord& r) -> Result<WindowFlags> {
    GtkWindow* window = r.gtk_window();
    WindowFlags flags;
    // This is the widget's own visible flag. It stays true for a minimized window, so the two
    // flags can be set together.
    flags.visible = gtk_widget_get_visible(r.window.get());
    flags.maximized = gtk_window_is_maximized(window);
    // Without a native window there is no state to read, and minimized and fullscreen keep the
    // defaults of WindowFlags.
    if (GdkWindow* gdk_window = gtk_widget_get_window(r.window.get())) {
      const GdkWindowState state = gdk_window_get_state(gdk_window);
      flags.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
      flags.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    flags.focused = gtk_window_is_active(window);
    flags.decorated = gtk_window_get_decorated(window);
    flags.resizable = gtk_window_get_resizable(window);
    // GTK has no getter for the functions offered to the window manager: the
    // window was given these and nothing changes them later.
    flags.minimizable = r.options.minimizable;
    flags.maximizable = r.options.maximizable;
    flags.closable = gtk_window_get_deletable(window);
    flags.always_on_top = r.options.always_on_top;
    flags.enabled = gtk_widget_get_sensitive(r.window.get());
    const char* title = gtk_window_get_title(window);
    flags.title = title ? title : "";
    flags.dark = r.options.dark_title_bar;
    return flags;
  });
}

// ---------------------------------------------------------------- monitors and pointer

std::optional<Monitor> App::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Some setups name no primary monitor. The first one in GDK's list is taken then, and an empty
  // answer means there is no display or no monitor at all.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  return monitor_info(monitor);
}

std::optional<Monitor> App::current_monitor(const std::string& label) const {
  const WindowRecord* record = impl_->find(label);
  GdkDisplay* display = gdk_display_get_default();
  // An unknown label gives an empty answer, while a known window that GDK cannot place on a
  // monitor falls back to the primary one.
  if (!record || !display) return std::nullopt;
  if (GdkWindow* gdk_window = gtk_widget_get_window(record->window.get())) {
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window)) return monitor_info(monitor);
  }
  return primary_monitor();
}

std::optional<Monitor> App::monitor_from_point(double x, double y) const {
  for (const Monitor& m : available_monitors()) {
    // The left and top edges belong to the monitor, the right and bottom ones do not. With two
    // 1920 wide monitors side by side, x 1919 is on the first and x 1920 on the second, so a point
    // on the seam matches one of them. The coordinates are physical, like those from monitor_info.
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
  // Keeps GDK's order, which decides which monitor monitor_from_point returns when mirrored ones
  // overlap.
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    monitors.push_back(monitor_info(gdk_display_get_monitor(display, i)));
  }
  return monitors;
}

Result<PhysicalPosition> App::cursor_position() const {
  GdkDevice* pointer = pointer_device();
  if (!pointer) return fail("no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return PhysicalPosition{x, y};
}

}  // namespace quenari::platform
