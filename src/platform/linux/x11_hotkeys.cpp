// Global shortcuts as passive key grabs on the root window, on a display
// connection of their own. A shortcut is grabbed with every combination of
// Caps Lock and Num Lock, so it works whichever of them is on; a grab that
// another client holds answers BadAccess, and the shortcut then counts as
// taken. Key repeat is made detectable, so holding the keys gives one press.

// xkb.h names a structure member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <deque>
#include <thread>

#include "core/logging.hpp"
#include "platform/global_hotkeys.hpp"
#include "platform/linux/x11_display.hpp"

namespace quenari::platform {

namespace {

auto logger() { return logging::get("quenari_windows::select_and_read"); }

/// The key symbol of a shortcut key code; nothing for codes no shortcut uses.
std::optional<std::uint32_t> keysym_of(std::uint32_t key) {
  // The key symbols of digits equal their ASCII codes.
  if (key >= '0' && key <= '9') return key;
  // Letter keys carry the lower-case symbol on their first level, so 'Q' (0x51) becomes 'q'
  // (0x71).
  if (key >= 'A' && key <= 'Z') return key - 'A' + 'a';
  if (key == kHotkeySpace) return x11::kKeysymSpace;
  // The function keys are consecutive in both numberings: the fifth one gives 0xFFBE + 4 = 0xFFC2.
  if (key >= kHotkeyF1 && key <= kHotkeyF12) return x11::kKeysymF1 + (key - kHotkeyF1);
  return std::nullopt;
}

// Keeps the list of grabbed shortcuts and turns key events into their ids. The caller alternates
// wait(), which returns when there may be events, and take_presses(), which handles everything
// queued and hands over the ids in order of arrival. Nothing here locks, so all calls belong on
// one thread.
class X11GlobalHotkeys final : public GlobalHotkeys {
 public:
  explicit X11GlobalHotkeys(x11::Connection connection) : connection_(std::move(connection)) {
    keyboard_ = x11::KeyboardMap::read(connection_.get());
    enable_detectable_repeat();
  }

  bool register_hotkey(int id, std::uint32_t modifiers, std::uint32_t key) override {
    // Done before any check, so a failed registration leaves the id without its earlier shortcut
    // too.
    unregister_hotkey(id);
    const auto keysym = keysym_of(key);
    if (!keysym || !connection_.ok()) return false;
    Grab grab{id, keyboard_.keycodes(*keysym), modifier_mask(modifiers), (modifiers & kHotkeyNoRepeat) != 0};
    if (grab.keycodes.empty()) {
      logger()->warn("no key on this keyboard produces the shortcut key {:#x}", key);
      return false;
    }
    // All grabs are sent before the first is checked, so the server works through them together
    // instead of costing a round trip each. A symbol on one key makes four grabs, one per lock
    // state.
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t code : grab.keycodes) {
      for (std::uint16_t locks : lock_variants()) {
        cookies.push_back(xcb_grab_key_checked(connection_.get(), 0, connection_.root(), grab.mask | locks, code,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      }
    }
    bool taken = false;
    for (const auto& cookie : cookies) {
      x11::Reply<xcb_generic_error_t> error(xcb_request_check(connection_.get(), cookie));
      // One refused combination fails the whole shortcut; otherwise it would work only in some
      // lock states.
      if (error) taken = true;  // BadAccess: another client holds the combination
    }
    if (taken || !connection_.ok()) {
      // Some of the grabs may have succeeded, and they would keep swallowing the keys for a
      // shortcut that was never stored.
      ungrab(grab);
      return false;
    }
    grabs_.push_back(std::move(grab));
    return true;
  }

  void unregister_hotkey(int id) override {
    auto it = std::find_if(grabs_.begin(), grabs_.end(), [id](const Grab& g) { return g.id == id; });
    if (it == grabs_.end()) return;
    ungrab(*it);
    grabs_.erase(it);
  }

  std::vector<int> take_presses() override {
    while (auto* event = next_event()) handle(x11::Reply<xcb_generic_event_t>(event));
    std::vector<int> presses(presses_.begin(), presses_.end());
    presses_.clear();
    return presses;
  }

  void wait(std::chrono::milliseconds limit) override {
    if (!connection_.ok()) {
      // A broken connection has nothing to wait for; sleeping keeps a caller that loops over
      // wait() from spinning.
      std::this_thread::sleep_for(limit);
      return;
    }
    // Reading a reply, as foreground_window() does, can pull key events off the socket into XCB's
    // queue. poll() would not notice those and would sleep although a press is waiting, so one is
    // moved to pending_, where next_event() looks first.
    if (auto* queued = xcb_poll_for_queued_event(connection_.get())) {
      pending_.emplace_back(queued);
      return;
    }
    connection_.wait_readable(limit);
  }

  std::uint64_t foreground_window() override {
    return connection_.ok() ? x11::foreground_window(connection_) : 0;
  }

 private:
  struct Grab {
    int id;
    std::vector<xcb_keycode_t> keycodes;
    std::uint16_t mask;
    bool no_repeat;
  };

  // Alt and the Windows key take their bits from the keyboard map because X assigns them to Mod1
  // to Mod5 by configuration; Shift and Control are fixed.
  std::uint16_t modifier_mask(std::uint32_t modifiers) const {
    std::uint16_t mask = 0;
    if (modifiers & kHotkeyShift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & kHotkeyControl) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & kHotkeyAlt) mask |= keyboard_.alt_mask();
    if (modifiers & kHotkeyWin) mask |= keyboard_.super_mask();
    return mask;
  }

  // X matches a grab's modifiers exactly, so each lock state needs its own grab. With Num Lock on
  // Mod2 the variants are 0, 0x02, 0x10 and 0x12.
  std::vector<std::uint16_t> lock_variants() const {
    const std::uint16_t num = keyboard_.num_lock_mask();
    return {0, XCB_MOD_MASK_LOCK, num, static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | num)};
  }

  /// The modifiers of a key event that decide which shortcut it is.
  std::uint16_t significant(std::uint16_t state) const {
    constexpr std::uint16_t kModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL |
                                         XCB_MOD_MASK_1 | XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 |
                                         XCB_MOD_MASK_5;
    // The state also carries pointer buttons and the layout group in its higher bits. Control, Alt
    // and Num Lock with the left button down are 0x11C, which leaves 0x0C, the mask stored for
    // Control+Alt when Alt is Mod1.
    return state & kModifiers & ~(XCB_MOD_MASK_LOCK | keyboard_.num_lock_mask());
  }

  void ungrab(const Grab& grab) {
    for (xcb_keycode_t code : grab.keycodes) {
      for (std::uint16_t locks : lock_variants()) {
        xcb_ungrab_key(connection_.get(), code, connection_.root(), grab.mask | locks);
      }
    }
    xcb_flush(connection_.get());
  }

  void enable_detectable_repeat() {
    x11::Reply<xcb_xkb_use_extension_reply_t> use(
        xcb_xkb_use_extension_reply(connection_.get(), xcb_xkb_use_extension(connection_.get(), 1, 0), nullptr));
    // Without the extension detectable_repeat_ stays false, and handle() recognises repeats by
    // their time stamps.
    if (!use || !use->supported) return;
    constexpr std::uint32_t kFlag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    x11::Reply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        connection_.get(),
        xcb_xkb_per_client_flags(connection_.get(), XCB_XKB_ID_USE_CORE_KBD, kFlag, kFlag, 0, 0, 0), nullptr));
    detectable_repeat_ = flags && (flags->value & kFlag) != 0;
  }

  // Ownership passes to the caller. The event set aside by wait() is older than anything still in
  // XCB's queue, so it goes first to keep presses and releases in order.
  xcb_generic_event_t* next_event() {
    if (!pending_.empty()) {
      xcb_generic_event_t* event = pending_.front().release();
      pending_.pop_front();
      return event;
    }
    return connection_.ok() ? xcb_poll_for_event(connection_.get()) : nullptr;
  }

  void handle(x11::Reply<xcb_generic_event_t> event) {
    // The top bit only marks events sent by another client.
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == XCB_MAPPING_NOTIFY) {
      // The layout changed; new registrations use the new keys.
      keyboard_ = x11::KeyboardMap::read(connection_.get());
      return;
    }
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
    if (type == XCB_KEY_RELEASE) {
      held_.erase(std::remove(held_.begin(), held_.end(), key->detail), held_.end());
      // Kept for the next press: a release at time 600 followed by a press of the same key at 600
      // is a repeat, although held_ no longer lists the key.
      last_release_ = {key->detail, key->time};
      return;
    }
    const bool held = std::find(held_.begin(), held_.end(), key->detail) != held_.end();
    // Without detectable repeat the server sends a release right before each
    // repeated press, with the same time.
    const bool repeat = held || (!detectable_repeat_ && last_release_.first == key->detail &&
                                 last_release_.second == key->time);
    // Noted even if no shortcut matches, since the key is down either way; its release removes it.
    if (!held) held_.push_back(key->detail);
    const std::uint16_t mods = significant(key->state);
    for (const Grab& grab : grabs_) {
      if (grab.mask != mods || std::find(grab.keycodes.begin(), grab.keycodes.end(), key->detail) == grab.keycodes.end()) {
        continue;
      }
      // A repeat is dropped only for shortcuts registered with kHotkeyNoRepeat; for the others
      // each repeat counts as a press.
      if (!(repeat && grab.no_repeat)) presses_.push_back(grab.id);
      return;
    }
  }

  x11::Connection connection_;
  x11::KeyboardMap keyboard_;
  bool detectable_repeat_ = false;
  std::vector<Grab> grabs_;
  std::deque<x11::Reply<xcb_generic_event_t>> pending_;
  std::vector<xcb_keycode_t> held_;
  std::pair<xcb_keycode_t, xcb_timestamp_t> last_release_{0, 0};
  std::deque<int> presses_;
};

}  // namespace

// A failure to connect is handed on with its error, so the caller can tell why there are no
// shortcuts.
Result<std::unique_ptr<GlobalHotkeys>> open_global_hotkeys() {
  auto connection = x11::Connection::open();
  if (!connection) return fail(connection.error());
  return std::make_unique<X11GlobalHotkeys>(std::move(*connection));
}

}  // namespace quenari::platform
