// The tray icon (StatusNotifierItem through libayatana-appindicator) and its GTK menu.

#include <libayatana-appindicator/app-indicator.h>

#include <string>

#include "core/logging.hpp"
#include "platform/linux/app_impl.hpp"
#include "platform/single_instance.hpp"

// Xlib's macros (Status, None, …) collide with ordinary names: it comes last
// and they are dropped again.
#include <gdk/gdkx.h>
#undef Status
#undef None

namespace quenari::platform {
namespace fs = std::filesystem;

namespace {

// One is allocated per clickable entry and freed by that entry's signal closure. The on_click
// pointer is borrowed and shared by all entries of a tray, so the function must outlive the menu.
struct ClickTarget {
  App* app;
  std::string id;
  std::function<void(App&, const std::string&)>* on_click;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* target = static_cast<ClickTarget*>(data);
  (*target->on_click)(*target->app, target->id);
}

// Holds its own reference to the menu item, so a handle stays usable even after the menu has let
// go of the widget. handler_ is 0 for an entry without a click handler, which is the case for
// submenus.
class GtkTrayItem final : public TrayItem::Impl {
 public:
  GtkTrayItem(GtkMenuItem* item, gulong handler) : item_(gtk::retain(item)), handler_(handler) {}

  Result<std::string> text() const override {
    const char* label = gtk_menu_item_get_label(item());
    return std::string(label ? label : "");
  }
  Status set_text(const std::string& text) override {
    gtk_menu_item_set_label(item(), text.c_str());
    return {};
  }
  Result<bool> is_checked() const override {
    if (!GTK_IS_CHECK_MENU_ITEM(item())) return fail("the menu entry has no check mark");
    return static_cast<bool>(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item())));
  }
  Status set_checked(bool checked) override {
    if (!GTK_IS_CHECK_MENU_ITEM(item())) return fail("the menu entry has no check mark");
    // A change from code is not a click: keep the click handler out of it.
    if (handler_) g_signal_handler_block(item(), handler_);
    // GTK changes the state by activating the item, so without the block around this call
    // on_item_activate would run and report a click. Block and unblock are counted, so they have
    // to stay paired under the same condition.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item()), checked);
    if (handler_) g_signal_handler_unblock(item(), handler_);
    return {};
  }

 private:
  GtkMenuItem* item() const { return item_.get(); }

  gtk::GObjectPtr<GtkMenuItem> item_;
  gulong handler_;
};

// Collects results across the recursion of build_menu, so entries of nested submenus land in the
// same flat maps as top-level ones. The widget pointers are borrowed and only serve create_tray
// while the menu exists.
struct TrayBuild {
  App* app;
  std::function<void(App&, const std::string&)>* on_click;
  std::map<std::string, TrayItem> handles;
  std::map<std::string, GtkWidget*> widgets;
};

GtkWidget* build_menu(const std::vector<TrayMenuEntry>& entries, TrayBuild& build) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuEntry& entry : entries) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case TrayMenuEntry::Kind::Separator:
        item = gtk_separator_menu_item_new();
        break;
      case TrayMenuEntry::Kind::Check:
        item = gtk_check_menu_item_new_with_label(entry.label.c_str());
        // Set before the click handler is connected below, so an entry that starts out checked
        // does not count as a click.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        break;
      case TrayMenuEntry::Kind::Submenu:
        item = gtk_menu_item_new_with_label(entry.label.c_str());
        // The nested call gets the same build object, which makes an id inside a submenu reachable
        // just like one at the top.
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(entry.children, build));
        break;
      case TrayMenuEntry::Kind::Item:
        item = gtk_menu_item_new_with_label(entry.label.c_str());
        break;
    }
    gtk_widget_set_sensitive(item, entry.enabled);
    gulong handler = 0;
    // A submenu with an id gets a handle but no click handler, so its text can be changed while
    // opening it reports nothing. A separator gets neither, even if it has an id.
    if (!entry.id.empty() && entry.kind != TrayMenuEntry::Kind::Separator &&
        entry.kind != TrayMenuEntry::Kind::Submenu) {
      handler = g_signal_connect_data(
          item, "activate", G_CALLBACK(on_item_activate), new ClickTarget{build.app, entry.id, build.on_click},
          [](gpointer data, GClosure*) { delete static_cast<ClickTarget*>(data); }, GConnectFlags(0));
    }
    if (!entry.id.empty() && entry.kind != TrayMenuEntry::Kind::Separator) {
      // emplace keeps the first entry when an id occurs twice: the later item still appears and
      // reports clicks, but neither map leads to it.
      build.handles.emplace(entry.id, TrayItem(std::make_shared<GtkTrayItem>(GTK_MENU_ITEM(item), handler)));
      build.widgets.emplace(entry.id, item);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  // GTK 3 widgets start hidden. Submenus have already been shown by their own build_menu call.
  gtk_widget_show_all(menu);
  return menu;
}

/// The icon as a PNG file the indicator can name.
Result<fs::path> write_icon(const Icon& icon, const std::string& id) {
  // The pixel buffer must match its dimensions exactly, or the pixbuf below would read past its
  // end. A 32 by 32 icon needs 32 * 32 * 4 = 4096 bytes. The cast comes first so that the whole
  // product is computed as size_t.
  if (icon.rgba.empty() || icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4) {
    return fail("Quenari tray icon");
  }
  auto dir = private_runtime_dir();
  if (!dir) return fail(dir.error());
  const fs::path file = *dir / (id + ".png");
  gtk::GBytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  // The arguments describe RGB with alpha at 8 bits per channel, in rows without padding: a width
  // of 32 gives a row stride of 128 bytes.
  gtk::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                              static_cast<int>(icon.width),
                                                              static_cast<int>(icon.height),
                                                              static_cast<int>(icon.width * 4)));
  // GLib writes the error through a raw pointer, which the owner below takes over at once so that
  // both outcomes release it.
  GError* raw_error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &raw_error, nullptr);
  const gtk::GErrorPtr error(raw_error);
  if (!saved) return fail(gtk::message_of(error, "failed to write the tray icon"));
  return file;
}

/// An X system tray that embeds the indicator's fallback icon when no
/// StatusNotifier host is there.
bool system_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  // The Xlib calls below need an X11 display, so under a Wayland display the answer is false.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  // A system tray announces itself by owning a selection named after its screen: on screen 0 that
  // is _NET_SYSTEM_TRAY_S0. No owner means no tray.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
  return XGetSelectionOwner(xdisplay, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != 0;
}

using VariantPtr = gtk::Owned<GVariant, g_variant_unref>;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

}  // namespace

/// Follows whether the session bus's StatusNotifier watcher has a host: the
/// watcher's coming and going, and the hosts it reports registering.
class TrayHostWatch {
 public:
  // The object's address goes to GLib as callback data, which is why it can be neither copied nor
  // moved. The callbacks arrive from the main loop, so host_registered stays false until the
  // watcher has been found and has answered.
  TrayHostWatch()
      : cancellable_(g_cancellable_new()),
        watch_id_(g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared,
                                   on_vanished, this, nullptr)) {}
  // Cancelling does not stop the callback of a pending call: it still runs later, with a cancelled
  // error and a pointer to this destroyed object. The lambda in ask therefore checks for that
  // error before it touches its data.
  ~TrayHostWatch() {
    g_cancellable_cancel(cancellable_.get());
    unsubscribe();
    g_bus_unwatch_name(watch_id_);
  }
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  bool host_registered() const { return host_registered_; }

 private:
  static void on_appeared(GDBusConnection* connection, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<TrayHostWatch*>(data);
    // Drops what belonged to an earlier connection before connection_ is replaced, since
    // subscription ids only mean something on the connection that issued them.
    self->unsubscribe();
    self->connection_ = gtk::retain(connection);
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
      self->subscriptions_.push_back(g_dbus_connection_signal_subscribe(
          connection, kWatcherName, kWatcherName, signal, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
            // The signal only triggers a fresh read of the property. If one of two hosts
            // unregisters, a host is still there, which the signal alone would not tell.
            static_cast<TrayHostWatch*>(data)->ask();
          },
          self, nullptr));
    }
    // Asked after subscribing, so a host that registers in between is still noticed.
    self->ask();
  }

  // Also runs when the watcher is not on the bus at the start or the bus cannot be reached. With
  // no subscriptions there is nothing to undo, and unsubscribe does no harm.
  static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<TrayHostWatch*>(data);
    self->unsubscribe();
    self->host_registered_ = false;
  }

  /// Reads the watcher's IsStatusNotifierHostRegistered; the answer arrives later.
  void ask() {
    if (!connection_) return;
    g_dbus_connection_call(
        connection_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GError* raw_error = nullptr;
          const VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
          const gtk::GErrorPtr error(raw_error);
          if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the watch is gone
          auto* self = static_cast<TrayHostWatch*>(data);
          // A failed or timed-out call counts as no host, so an old positive answer does not
          // linger.
          self->host_registered_ = false;
          if (!reply) return;
          GVariant* raw_value = nullptr;
          // Properties.Get wraps its result in a variant. Unpacking yields a new reference, owned
          // below, whose type is checked because g_variant_get_boolean accepts nothing but a
          // boolean.
          g_variant_get(reply.get(), "(v)", &raw_value);
          const VariantPtr value(raw_value);
          self->host_registered_ =
              g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
        },
        this);
  }

  void unsubscribe() {
    // The ids have to be returned while connection_ is still held, so the reset comes last.
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_.get(), id);
    subscriptions_.clear();
    connection_.reset();
  }

  gtk::GObjectPtr<GCancellable> cancellable_;
  guint watch_id_;
  gtk::GObjectPtr<GDBusConnection> connection_;
  std::vector<guint> subscriptions_;
  bool host_registered_ = false;
};

// False until create_tray has made the watch, and possibly for a moment afterwards while the
// watcher's answer is under way. The X11 tray is looked up anew on each call that finds no
// registered host.
bool App::tray_host_present() const {
  const auto& watch = impl_->tray_host_watch;
  return watch && (watch->host_registered() || system_tray_present());
}

Result<std::map<std::string, TrayItem>> App::create_tray(const TrayOptions& options,
                                                         std::function<void(App&, const std::string&)> on_click) {
  auto icon = write_icon(impl_->context.default_window_icon, options.id);
  if (!icon) return fail(icon.error());

  // The click handler lives as long as the application.
  auto* handler = new std::function<void(App&, const std::string&)>(std::move(on_click));
  TrayBuild build{this, handler, {}, {}};
  GtkWidget* menu = build_menu(options.menu, build);

  AppIndicator* indicator =
      app_indicator_new(options.id.c_str(), icon->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return fail("failed to create the tray icon");
  app_indicator_set_title(indicator, options.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // An activate_entry that matches no id in the menu leaves the indicator without a secondary
  // activation target, and the tray is still created.
  if (auto it = build.widgets.find(options.activate_entry); it != build.widgets.end()) {
    app_indicator_set_secondary_activate_target(indicator, it->second);
  }
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // One watch serves the whole application, so a further tray reuses it and its current answer.
  if (!impl_->tray_host_watch) impl_->tray_host_watch = std::make_shared<TrayHostWatch>();
  return std::move(build.handles);
}

}  // namespace quenari::platform
