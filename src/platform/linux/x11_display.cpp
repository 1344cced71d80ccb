/*
 * Turns X11 requests into plain values: a keyboard snapshot, atoms, property bytes and the window
 * in front. Connection::open connects and picks the screen, and the other functions work through
 * that connection. The queries send a request and block for its reply; a missing reply comes back
 * as an empty value, not as an exception. Events that arrive meanwhile stay in XCB's own queue,
 * which wait_readable cannot see, so callers empty that queue before they wait. KeyboardMap::read
 * copies the server's tables once, and later lookups search that copy, so a changed layout needs a
 * new read.
 */
#include "platform/linux/x11_display.hpp"

#include <poll.h>

#include <algorithm>
#include <cstring>

namespace quenari::platform::x11 {

// ---------------------------------------------------------------- keyboard

KeyboardMap KeyboardMap::read(xcb_connection_t* connection) {
  KeyboardMap map;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const xcb_keycode_t first = setup->min_keycode;
  // Both ends count: key codes 8 to 255 give 248.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  Reply<xcb_get_keyboard_mapping_reply_t> mapping(
      xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, first, count), nullptr));
  // Without a reply per_keycode_ stays 0, which keycodes() tests before dividing by it, and the
  // masks keep their defaults Mod1, Mod4 and Mod2.
  if (!mapping) return map;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  map.first_keycode_ = first;
  map.per_keycode_ = mapping->keysyms_per_keycode;
  map.keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));

  Reply<xcb_get_modifier_mapping_reply_t> modifiers(
      xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
  // The symbols are already stored, so keycodes() works even without this reply; is_modifier()
  // then answers false for every key.
  if (!modifiers) return map;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
  const int per_modifier = modifiers->keycodes_per_modifier;
  map.modifier_keycodes_.assign(codes, codes + 8 * per_modifier);
  std::uint16_t alt = 0, super = 0, num_lock = 0;
  // Modifiers 3 to 7 are Mod1 to Mod5; Shift, Lock and Control have fixed bits.
  for (int modifier = 3; modifier < 8; ++modifier) {
    const auto bit = static_cast<std::uint16_t>(1u << modifier);
    for (int i = 0; i < per_modifier; ++i) {
      const xcb_keycode_t code = codes[modifier * per_modifier + i];
      // Unused places in a modifier's row hold 0, which lies below the first key code and would
      // index before the start of keysyms_.
      if (code < first || code >= first + count) continue;
      for (int level = 0; level < map.per_keycode_; ++level) {
        // The table holds one row per key: with first code 8 and 7 symbols per key, level 1 of
        // code 10 is entry (10 - 8) * 7 + 1 = 15.
        const std::uint32_t sym = map.keysyms_[(code - first) * map.per_keycode_ + level];
        if (sym == kKeysymAltL || sym == kKeysymAltR || sym == kKeysymMetaL || sym == kKeysymMetaR) alt |= bit;
        if (sym == kKeysymSuperL || sym == kKeysymSuperR) super |= bit;
        if (sym == kKeysymNumLock) num_lock |= bit;
      }
    }
  }
  // A mask is replaced only when a key for it was found, so it is never 0; a zero mask would drop
  // that modifier from a shortcut. It can hold several bits, for instance when Alt and Meta sit on
  // different modifiers.
  if (alt) map.alt_mask_ = alt;
  if (super) map.super_mask_ = super;
  if (num_lock) map.num_lock_mask_ = num_lock;
  return map;
}

bool KeyboardMap::is_modifier(xcb_keycode_t keycode) const {
  // The stored rows are padded with zeros, so without the first test code 0 would count as a
  // modifier.
  return keycode != 0 && std::find(modifier_keycodes_.begin(), modifier_keycodes_.end(), keycode) != modifier_keycodes_.end();
}

std::vector<xcb_keycode_t> KeyboardMap::keycodes(std::uint32_t keysym) const {
  std::vector<xcb_keycode_t> found;
  if (per_keycode_ == 0) return found;
  const std::size_t keys = keysyms_.size() / per_keycode_;
  // Levels 0 and 1 of the first group; a code whose first level is the symbol comes first.
  for (int level : {0, 1}) {
    for (std::size_t k = 0; k < keys && level < per_keycode_; ++k) {
      if (keysyms_[k * per_keycode_ + level] != keysym) continue;
      const auto code = static_cast<xcb_keycode_t>(first_keycode_ + k);
      if (std::find(found.begin(), found.end(), code) == found.end()) found.push_back(code);
    }
    // The search stops at the lowest level with a match: a key that gives the symbol only with
    // Shift is left out when another gives it directly.
    if (!found.empty()) return found;
  }
  for (std::size_t k = 0; k < keys; ++k) {
    for (int level = 2; level < per_keycode_; ++level) {
      if (keysyms_[k * per_keycode_ + level] == keysym) {
        found.push_back(static_cast<xcb_keycode_t>(first_keycode_ + k));
        // One entry per key, even when the symbol fills several of its levels.
        break;
      }
    }
  }
  return found;
}

// ---------------------------------------------------------------- connection

Result<Connection> Connection::open() {
  int screen_number = 0;
  xcb_connection_t* raw = xcb_connect(nullptr, &screen_number);
  // xcb_connect reports failure through an error state on the object it returns, and that object
  // still has to be disconnected.
  if (!raw || xcb_connection_has_error(raw)) {
    if (raw) xcb_disconnect(raw);
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("cannot connect to the X display ") + (display ? display : "(DISPLAY is not set)"));
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(raw));
  // The number comes from the display name, so ":0.1" steps once to the second screen. Running
  // past the last screen leaves rem at 0.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(raw);
    return fail("the X display has no screen");
  }
  return Connection(raw, screens.data->root);
}

bool Connection::ok() const { return connection_ && xcb_connection_has_error(connection_.get()) == 0; }

// The server creates the atom if it does not exist yet. A failed request gives XCB_ATOM_NONE and
// is not cached, so the next call asks again.
xcb_atom_t Connection::atom(std::string_view name) {
  if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      get(), xcb_intern_atom(get(), 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  if (atom != XCB_ATOM_NONE) atoms_.emplace(std::string(name), atom);
  return atom;
}

std::string Connection::atom_name(xcb_atom_t atom) {
  Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(get(), xcb_get_atom_name(get(), atom), nullptr));
  if (!reply) return {};
  return std::string(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

xcb_window_t Connection::create_helper_window(std::uint32_t event_mask) {
  const xcb_window_t window = xcb_generate_id(get());
  // X reads the values in ascending order of their mask bits, so override-redirect has to stand
  // before the event mask. It keeps window managers from handling the window.
  const std::uint32_t values[] = {1, event_mask};  // override-redirect, event mask
  xcb_create_window(get(), XCB_COPY_FROM_PARENT, window, root_, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_flush(get());
  return window;
}

std::size_t Connection::max_request_bytes() const {
  // The server counts in units of four bytes: 65,535 units are 262,140 bytes.
  return static_cast<std::size_t>(xcb_get_maximum_request_length(get())) * 4;
}

bool Connection::wait_readable(std::chrono::milliseconds limit) {
  if (!ok()) return false;
  pollfd fd{xcb_get_file_descriptor(get()), POLLIN, 0};
  // poll() takes a negative time-out as "wait for ever", so a limit that has already passed
  // becomes 0.
  const int timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, limit.count()));
  return ::poll(&fd, 1, timeout) > 0 && (fd.revents & POLLIN) != 0;
}

// A missing property and a failed request both give nullopt, while an existing property without
// data gives a Property with empty bytes. Incremental transfers rely on that difference, since an
// empty piece marks their end.
std::optional<Connection::Property> Connection::property(xcb_window_t window, xcb_atom_t name, bool remove) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      get(), xcb_get_property(get(), remove ? 1 : 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
      nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  Property result;
  result.type = reply->type;
  result.format = reply->format;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  result.bytes.assign(data, data + xcb_get_property_value_length(reply.get()));
  return result;
}

// ---------------------------------------------------------------- windows

namespace {

std::optional<xcb_window_t> window_property(Connection& connection, xcb_window_t window, xcb_atom_t name) {
  auto value = connection.property(window, name);
  // A window id is one 32-bit item; any other format or a shorter value is treated as no answer.
  if (!value || value->format != 32 || value->bytes.size() < 4) return std::nullopt;
  xcb_window_t result = 0;
  std::memcpy(&result, value->bytes.data(), 4);
  return result;
}

/// The ancestor of `window` whose parent is the root window.
xcb_window_t top_level(Connection& connection, xcb_window_t window) {
  // Each step costs a round trip and the tree can change in between, so the climb is limited to 64
  // levels.
  for (int depth = 0; depth < 64 && window != XCB_WINDOW_NONE && window != connection.root(); ++depth) {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection.get(), xcb_query_tree(connection.get(), window), nullptr));
    if (!tree) return XCB_WINDOW_NONE;
    if (tree->parent == connection.root() || tree->parent == XCB_WINDOW_NONE) return window;
    window = tree->parent;
  }
  // The root itself counts as no window.
  return window == connection.root() ? static_cast<xcb_window_t>(XCB_WINDOW_NONE) : window;
}

}  // namespace

xcb_window_t foreground_window(Connection& connection) {
  // This is the window as the window manager names it. The fallback below ends at a child of the
  // root, which can be the manager's frame around the program's window.
  if (auto active = window_property(connection, connection.root(), connection.atom("_NET_ACTIVE_WINDOW"))) {
    return *active;
  }
  Reply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));
  if (!focus || focus->focus == XCB_WINDOW_NONE) return XCB_WINDOW_NONE;
  xcb_window_t window = focus->focus;
  if (window == XCB_INPUT_FOCUS_POINTER_ROOT || window == connection.root()) {
    // The keyboard follows the pointer: the window under it is in front.
    Reply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(connection.get(), xcb_query_pointer(connection.get(), connection.root()), nullptr));
    window = pointer ? pointer->child : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
  }
  return top_level(connection, window);
}

std::uint32_t client_base(const Connection& connection, xcb_window_t window) {
  // Clears the bits a client chooses freely for its own ids: with mask 0x1FFFFF, window 0x2400007
  // gives 0x2400000.
  return window & ~xcb_get_setup(connection.get())->resource_id_mask;
}

}  // namespace quenari::platform::x11
