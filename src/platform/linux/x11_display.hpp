#pragma once
// Private to platform/linux: connections of our own to the X display, for
// work that runs off the GTK thread (global shortcuts, selection capture and
// the clipboard kept for the user). XCB reports an error as the answer to the
// request that caused it, so nothing here touches Xlib's process-wide error
// handler, which GDK owns. Each connection is used by one thread only.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quenari::platform::x11 {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
/// An answer (or error) of the server, freed with free().
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

/// X keysyms used here.
inline constexpr std::uint32_t kKeysymSpace = 0x0020;
inline constexpr std::uint32_t kKeysymF1 = 0xFFBE;
inline constexpr std::uint32_t kKeysymShiftL = 0xFFE1, kKeysymShiftR = 0xFFE2;
inline constexpr std::uint32_t kKeysymControlL = 0xFFE3, kKeysymControlR = 0xFFE4;
inline constexpr std::uint32_t kKeysymMetaL = 0xFFE7, kKeysymMetaR = 0xFFE8;
inline constexpr std::uint32_t kKeysymAltL = 0xFFE9, kKeysymAltR = 0xFFEA;
inline constexpr std::uint32_t kKeysymSuperL = 0xFFEB, kKeysymSuperR = 0xFFEC;
inline constexpr std::uint32_t kKeysymNumLock = 0xFF7F;
inline constexpr std::uint32_t kKeysymC = 0x0063;

/// The keyboard as the server maps it: keysyms to key codes and the modifier
/// bits that Alt, the Windows key and Num Lock sit on.
class KeyboardMap {
 public:
  /// Reads the mapping; an empty map when the server does not answer.
  static KeyboardMap read(xcb_connection_t* connection);

  /// Key codes that produce `keysym` without Shift (first level), else at any level.
  std::vector<xcb_keycode_t> keycodes(std::uint32_t keysym) const;
  std::uint16_t alt_mask() const { return alt_mask_; }
  std::uint16_t super_mask() const { return super_mask_; }
  std::uint16_t num_lock_mask() const { return num_lock_mask_; }
  /// Whether the key is one of the modifiers (lock keys included).
  bool is_modifier(xcb_keycode_t keycode) const;

 private:
  xcb_keycode_t first_keycode_ = 0;
  int per_keycode_ = 0;
  std::vector<std::uint32_t> keysyms_;
  std::vector<xcb_keycode_t> modifier_keycodes_;
  std::uint16_t alt_mask_ = XCB_MOD_MASK_1;
  std::uint16_t super_mask_ = XCB_MOD_MASK_4;
  std::uint16_t num_lock_mask_ = XCB_MOD_MASK_2;
};

/// One connection to the display, with its root window and interned atoms.
class Connection {
 public:
  static Result<Connection> open();
  Connection(Connection&&) = default;
  Connection& operator=(Connection&&) = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return connection_.get(); }
  xcb_window_t root() const { return root_; }
  /// Whether the connection is still usable.
  bool ok() const;
  /// The atom named `name`, interned on first use.
  xcb_atom_t atom(std::string_view name);
  std::string atom_name(xcb_atom_t atom);
  /// An unmapped window of our own for selections and properties.
  xcb_window_t create_helper_window(std::uint32_t event_mask);
  /// The server's largest request in bytes.
  std::size_t max_request_bytes() const;

  /// Waits up to `limit` for data from the server; false on time-out or a broken connection.
  bool wait_readable(std::chrono::milliseconds limit);

  /// A window's property of any type: its type, format and bytes.
  struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 0;
    std::string bytes;
  };
  std::optional<Property> property(xcb_window_t window, xcb_atom_t name, bool remove = false);

 private:
  struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
  };
  Connection(xcb_connection_t* connection, xcb_window_t root) : connection_(connection), root_(root) {}

  std::unique_ptr<xcb_connection_t, Disconnect> connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  std::map<std::string, xcb_atom_t, std::less<>> atoms_;
};

/// The window in front: the window manager's active window when it names
/// one, else the top-level window that holds the keyboard focus; 0 for none.
xcb_window_t foreground_window(Connection& connection);

/// The resource base of the client that created `window`: two windows
/// belong to the same client exactly when their bases are equal.
std::uint32_t client_base(const Connection& connection, xcb_window_t window);

}  // namespace quenari::platform::x11
