// The text selection of the focused object in another application, read
// over the accessibility bus (AT-SPI) with a private D-Bus connection. A
// private connection keeps these calls apart from the accessibility support
// GTK runs in our own process on the shared one, so nothing here dispatches
// that support's messages on this thread.

#include <gio/gio.h>

#include <chrono>
#include <mutex>

#include "core/logging.hpp"
#include "platform/linux/owned.hpp"
#include "platform/selection_capture.hpp"

namespace quenari::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Applies to one bus call, not to a whole query. A call that runs out of time fails like any other
// and gives its caller a null reply.
constexpr int kCallLimitMs = 1000;
// Bounds only the tree walk in focused(). It is checked between objects, so a step under way can
// overrun it by its two calls, about two seconds at most.
constexpr auto kSearchLimit = std::chrono::seconds(2);
constexpr int kMaxVisited = 3000;
// Both state constants are bit numbers, not masks: 12 is tested as 1 << 12, or 4096.
constexpr guint32 kStateFocused = 12;
constexpr guint32 kStateShowing = 25;
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";

auto logger() { return logging::get("quenari_windows::select_and_read"); }

using VariantPtr = gtk::Owned<GVariant, g_variant_unref>;

// Both parts are needed to address an object, since applications use the same paths: kRootPath
// exists on the registry and on others alike.
struct ObjectRef {
  std::string bus;
  std::string path;
};

/// The accessibility bus, connected once and kept while it stays open.
class AccessibilityBus {
 public:
  // The lock is held while connecting, so a second thread waits for the first one's connection and
  // doesn't open another. The returned pointer is borrowed: this object keeps the reference, and
  // callers must not release it. Null means that the bus cannot be found or reached.
  GDBusConnection* connection() {
    std::lock_guard lock(mutex_);
    if (connection_ && !g_dbus_connection_is_closed(connection_.get())) return connection_.get();
    // Drops a connection the bus has closed, so that the next query after a restart of the
    // accessibility bus connects anew.
    connection_.reset();
    const std::string address = bus_address();
    if (address.empty()) return nullptr;
    GError* error = nullptr;
    // The message-bus flag makes GIO introduce itself to the bus daemon and receive a unique name,
    // without which calls to other names are not routed.
    GDBusConnection* opened = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!opened) {
      logger()->debug("cannot connect to the accessibility bus: {}", error ? error->message : "unknown error");
      g_clear_error(&error);
      return nullptr;
    }
    connection_.reset(opened);
    return connection_.get();
  }

 private:
  /// Asks the session bus where the accessibility bus is.
  static std::string bus_address() {
    GError* error = nullptr;
    gtk::GCharPtr session(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    // Clearing also sets the pointer back to null, which GLib requires before it is passed to the
    // next call.
    g_clear_error(&error);
    if (!session) return {};
    // Opened by address, because g_bus_get_sync would hand out the process's shared connection. It
    // serves one question and is released on return.
    gtk::GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
        session.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    g_clear_error(&error);
    if (!bus) return {};
    VariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                 "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                 G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &error));
    g_clear_error(&error);
    if (!reply) return {};
    const gchar* address = nullptr;
    // "&s" lends a pointer into the reply; the string returned is a copy made before the reply is
    // freed.
    g_variant_get(reply.get(), "(&s)", &address);
    return address ? address : "";
  }

  std::mutex mutex_;
  gtk::GObjectPtr<GDBusConnection> connection_;
};

/// Never destroyed: a query may still run while the process exits.
AccessibilityBus& accessibility_bus() {
  static auto* bus = new AccessibilityBus;
  return *bus;
}

// Makes blocking calls on a borrowed connection, which must outlive the reader. A failed call
// becomes a null reply, and each method turns that into an empty or absent result.
class Reader {
 public:
  explicit Reader(GDBusConnection* bus) : bus_(bus) {}

  // GIO takes over a floating `args` and rejects a reply whose type is not `reply_type`, so
  // callers can unpack a non-null reply without checking its shape.
  VariantPtr call(const ObjectRef& object, const char* interface, const char* method, GVariant* args,
                  const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, object.bus.c_str(), object.path.c_str(), interface, method,
                                                  args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                  kCallLimitMs, nullptr, &error);
    g_clear_error(&error);
    return VariantPtr(reply);
  }

  std::vector<ObjectRef> children(const ObjectRef& object) {
    return refs(call(object, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))"));
  }

  /// The applications on the bus that belong to process `pid`.
  std::vector<ObjectRef> applications_of(std::int64_t pid) {
    // The registry's root has the applications as its children; the bus daemon then tells which
    // process owns each one's connection.
    std::vector<ObjectRef> found;
    for (const ObjectRef& app : children({"org.a11y.atspi.Registry", kRootPath})) {
      auto reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                        "GetConnectionUnixProcessID", g_variant_new("(s)", app.bus.c_str()), "(u)");
      guint32 app_pid = 0;
      if (reply) g_variant_get(reply.get(), "(u)", &app_pid);
      // The reply is tested again because a failed lookup leaves app_pid at 0, which would match a
      // `pid` of 0.
      if (reply && app_pid == pid) found.push_back(app);
    }
    return found;
  }

  /// The object with the keyboard focus inside `app`.
  std::optional<ObjectRef> focused(const ObjectRef& app) {
    // Most toolkits answer a collection query for the focused state.
    const gint32 focused_state[] = {gint32(1u << kStateFocused), 0};
    constexpr gint32 kMatchAll = 1;
    // The rule holds states, attributes, roles and interfaces, each with its match type, then an
    // invert flag. The empty lists set no condition, so only the focused state counts.
    GVariant* rule = g_variant_new(
        "(@aii@a{ss}i@aii@asib)",
        g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, focused_state, 2, sizeof(gint32)), kMatchAll,
        g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0), kMatchAll,
        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), kMatchAll,
        g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0), kMatchAll, FALSE);
    auto matches = call(app, "org.a11y.atspi.Collection", "GetMatches",
                        g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, 1u /* canonical order */, 8, TRUE), "(a(so))");
    // An answer is final even when it is empty; the walk below runs only when the call itself
    // failed.
    if (matches) {
      auto found = refs(std::move(matches));
      if (!found.empty()) return found.front();
      return std::nullopt;
    }
    // Otherwise walk the shown part of the tree.
    const auto deadline = Clock::now() + kSearchLimit;
    int visited = 0;
    std::vector<ObjectRef> pending{app};
    while (!pending.empty() && visited < kMaxVisited && Clock::now() < deadline) {
      const ObjectRef object = std::move(pending.back());
      pending.pop_back();
      ++visited;
      const auto state = states_of(object);
      // The application object, visited first, is exempt from the showing test. A hidden object is
      // skipped with everything below it, and so is one whose state cannot be read, as states_of()
      // then gives 0.
      if (visited > 1 && !(state & (1ull << kStateShowing))) continue;
      if (state & (1ull << kStateFocused)) return object;
      auto kids = children(object);
      // Pushed in reverse so that the walk keeps document order: children A, B, C go in as C, B,
      // A, and A is popped next.
      pending.insert(pending.end(), std::make_move_iterator(kids.rbegin()), std::make_move_iterator(kids.rend()));
    }
    return std::nullopt;
  }

  // Joins the selected ranges in order with nothing between them. One failed call discards the
  // whole result, so callers never get part of a selection.
  std::optional<std::string> selection_text(const ObjectRef& object, int max_ranges) {
    auto count = call(object, "org.a11y.atspi.Text", "GetNSelections", nullptr, "(i)");
    if (!count) return std::nullopt;
    gint32 ranges = 0;
    g_variant_get(count.get(), "(i)", &ranges);
    // With max_ranges 1, an object with two selections gives no text at all, not the first one.
    if (ranges <= 0 || ranges > max_ranges) return std::nullopt;
    std::string text;
    for (gint32 i = 0; i < ranges; ++i) {
      auto range = call(object, "org.a11y.atspi.Text", "GetSelection", g_variant_new("(i)", i), "(ii)");
      if (!range) return std::nullopt;
      gint32 start = 0, end = 0;
      g_variant_get(range.get(), "(ii)", &start, &end);
      auto part = call(object, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", start, end), "(s)");
      if (!part) return std::nullopt;
      const gchar* piece = nullptr;
      g_variant_get(part.get(), "(&s)", &piece);
      text += piece ? piece : "";
    }
    return text;
  }

 private:
  std::uint64_t states_of(const ObjectRef& object) {
    auto reply = call(object, "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)");
    if (!reply) return 0;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(au)", &iter);
    std::uint64_t bits = 0;
    guint32 word = 0;
    // The low word comes first: bit 12 of word 0 stays bit 12, bit 3 of word 1 becomes bit 35.
    // Stopping at two words keeps the shift below 64.
    for (int i = 0; i < 2 && g_variant_iter_next(iter, "u", &word); ++i) bits |= std::uint64_t(word) << (32 * i);
    g_variant_iter_free(iter);
    return bits;
  }

  static std::vector<ObjectRef> refs(VariantPtr reply) {
    std::vector<ObjectRef> out;
    if (!reply) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(so))", &iter);
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) out.push_back({bus, path});
    g_variant_iter_free(iter);
    return out;
  }

  GDBusConnection* bus_;
};

}  // namespace

// Blocks the calling thread during its bus calls. The first application of the process with a
// focused object decides the result, even if its text cannot be read.
std::optional<std::string> accessible_selection_text(std::int64_t pid, int max_ranges) {
  GDBusConnection* bus = accessibility_bus().connection();
  if (!bus) return std::nullopt;
  Reader reader(bus);
  for (const ObjectRef& app : reader.applications_of(pid)) {
    if (auto object = reader.focused(app)) return reader.selection_text(*object, max_ranges);
  }
  return std::nullopt;
}

}  // namespace quenari::platform
