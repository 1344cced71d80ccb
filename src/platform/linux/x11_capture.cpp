// A capture's connection to the X display: the window in front, the primary
// selection of its client, the clipboard watched through XFixes owner-change
// notices, saved, read and handed back, and Ctrl+C sent through XTest.

#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstring>

#include "platform/linux/x11_display.hpp"
#include "platform/linux/x11_selection.hpp"
#include "platform/selection_capture.hpp"

namespace quenari::platform {

namespace {

using Clock = std::chrono::steady_clock;

/// The formats a saved clipboard may take up at most, and how long saving them may take.
constexpr std::size_t kMaxSavedBytes = 64u * 1024 * 1024;
// One span shared by all formats together, counted from the moment the list of formats is known. A
// slow format leaves less time for those after it.
constexpr auto kSaveFormatsLimit = std::chrono::milliseconds(1500);
// Counts the formats stored, so skipped and refused ones do not use up places.
constexpr std::size_t kMaxSavedFormats = 64;

// Owns one connection and an unseen helper window that receives selection data and owner-change
// notices. The requester reads the events and passes those outside a transfer to note, which keeps
// the change count and time that clipboard_changes and restore_clipboard rely on.
class X11CaptureDisplay final : public CaptureDisplay {
 public:
  X11CaptureDisplay(x11::Connection connection, std::uint8_t xfixes_event)
      : connection_(std::move(connection)),
        xfixes_event_(xfixes_event),
        window_(connection_.create_helper_window(XCB_EVENT_MASK_PROPERTY_CHANGE)),
        requester_(connection_, window_, [this](xcb_generic_event_t* event) { note(event); }) {
    // Read once on opening, so the key methods work with the keyboard mapping as it was then.
    keyboard_ = x11::KeyboardMap::read(connection_.get());
    xcb_xfixes_select_selection_input(connection_.get(), window_, atom("CLIPBOARD"),
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // XCB buffers requests. Without the flush the subscription could sit in the buffer, and
    // clipboard changes made in the meantime would go unnoticed.
    xcb_flush(connection_.get());
  }

  ~X11CaptureDisplay() override {
    // The destructor body runs before the members are destroyed, so the connection is still there
    // to carry the request. On a broken connection nothing is sent.
    if (connection_.ok()) xcb_destroy_window(connection_.get(), window_);
  }

  std::uint64_t foreground_window() override { return x11::foreground_window(connection_); }

  WindowClass window_class(std::uint64_t window) override {
    auto value = connection_.property(static_cast<xcb_window_t>(window), XCB_ATOM_WM_CLASS);
    if (!value || value->format != 8) return {};
    const std::string& bytes = value->bytes;
    // WM_CLASS holds two strings, each ended by a zero byte. For "code\0Code\0" the split is at 4
    // and the next zero at 9, so the second name has 9 - 4 - 1 = 4 characters. If the last zero is
    // missing, the length becomes huge and substr stops at the end of the data; with no zero at
    // all the second name stays empty.
    const std::size_t split = bytes.find('\0');
    WindowClass names{bytes.substr(0, split), {}};
    if (split != std::string::npos) names.name = bytes.substr(split + 1, bytes.find('\0', split + 1) - split - 1);
    return names;
  }

  std::optional<std::int64_t> window_process(std::uint64_t window) override {
    auto value = connection_.property(static_cast<xcb_window_t>(window), atom("_NET_WM_PID"));
    // The property is set by the window's own client and may be absent or malformed. A format of
    // 32 with at least four bytes is required before copying, and a process id of 0 counts as
    // unknown.
    if (!value || value->format != 32 || value->bytes.size() < 4) return std::nullopt;
    std::uint32_t pid = 0;
    std::memcpy(&pid, value->bytes.data(), 4);
    return pid == 0 ? std::nullopt : std::optional<std::int64_t>(pid);
  }

  std::optional<SelectionText> primary_selection_of(std::uint64_t window, std::chrono::milliseconds limit) override {
    // The selection is often owned by a hidden helper window of the application, so the windows
    // themselves cannot be compared. Ids created by one client share the same base: with a 21-bit
    // id mask, 0x3a00001 and 0x3a00007 both have the base 0x3a00000. A selection left behind in
    // another application is thus not mistaken for this window's.
    const xcb_window_t owner = selection_owner(XCB_ATOM_PRIMARY);
    if (owner == XCB_WINDOW_NONE ||
        x11::client_base(connection_, owner) != x11::client_base(connection_, static_cast<xcb_window_t>(window))) {
      return std::nullopt;
    }
    const auto read = read_text(XCB_ATOM_PRIMARY, Clock::now() + limit);
    // A refusal, a timeout and unreadable data all look the same to the caller: no selection.
    if (read.outcome != ClipboardRead::Outcome::Text) return std::nullopt;
    return read.text;
  }

  // Returns false when the owner does not answer the request for its formats in time or the
  // transfer breaks. Formats lost after that do not fail the call but clear saved_.complete. An
  // empty clipboard is a success with had_owner left false.
  bool save_clipboard(std::chrono::milliseconds limit) override {
    saved_ = x11::SavedClipboard{};
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    if (selection_owner(clipboard) == XCB_WINDOW_NONE) return true;
    saved_.had_owner = true;

    std::vector<xcb_atom_t> targets;
    const auto listed = requester_.request(clipboard, atom("TARGETS"), Clock::now() + limit);
    if (listed.outcome == x11::SelectionRequester::Outcome::TimedOut ||
        listed.outcome == x11::SelectionRequester::Outcome::Broken) {
      return false;
    }
    if (listed.outcome == x11::SelectionRequester::Outcome::Received && listed.data.format == 32) {
      // The list arrives as raw bytes, four to an atom. Dividing first drops an incomplete atom at
      // the end, so the copy stays within both buffers.
      targets.resize(listed.data.bytes.size() / 4);
      std::memcpy(targets.data(), listed.data.bytes.data(), targets.size() * 4);
    } else {
      targets = {atom("UTF8_STRING"), XCB_ATOM_STRING};  // an owner that cannot list its formats
    }

    const auto deadline = Clock::now() + kSaveFormatsLimit;
    std::size_t total = 0;
    for (const xcb_atom_t target : targets) {
      if (target == XCB_ATOM_NONE || saved_.formats.size() >= kMaxSavedFormats) continue;
      // An owner may list the same format twice; the second mention would cost another transfer
      // and more of the byte limit.
      if (std::any_of(saved_.formats.begin(), saved_.formats.end(),
                      [&](const x11::SelectionData& d) { return d.target == target; })) {
        continue;
      }
      // Compared by name, since the server hands out most atom numbers at run time.
      if (x11::is_meta_target(connection_.atom_name(target))) continue;
      auto answer = requester_.request(clipboard, target, deadline);
      // The size is checked before the format is added. With 60 MiB stored, a 10 MiB format is
      // dropped and the copy marked incomplete, while a 3 MiB one after it is still kept.
      if (answer.outcome != x11::SelectionRequester::Outcome::Received || total + answer.data.bytes.size() > kMaxSavedBytes) {
        saved_.complete = false;
        continue;
      }
      total += answer.data.bytes.size();
      saved_.formats.push_back(std::move(answer.data));
    }
    return true;
  }

  bool modifier_keys_down() override {
    auto keymap = pressed_keys();
    if (!keymap) return false;
    for (const std::uint32_t keysym : {x11::kKeysymControlL, x11::kKeysymControlR, x11::kKeysymAltL, x11::kKeysymAltR,
                                       x11::kKeysymMetaL, x11::kKeysymMetaR, x11::kKeysymShiftL, x11::kKeysymShiftR,
                                       x11::kKeysymSuperL, x11::kKeysymSuperR}) {
      for (const xcb_keycode_t code : keyboard_.keycodes(keysym)) {
        // The reply holds one bit per keycode, 256 bits in 32 bytes. Keycode 37 is bit 5 of byte
        // 4. A keysym can sit on several keys, so each of its keycodes is tested.
        if (keymap->keys[code / 8] & (1u << (code % 8))) return true;
      }
    }
    return false;
  }

  bool non_modifier_key_down() override {
    auto keymap = pressed_keys();
    if (!keymap) return false;
    // X11 keycodes start at 8; the lower bits stand for no key. As in modifier_keys_down, a failed
    // query is answered as if nothing were pressed.
    for (int code = 8; code < 256; ++code) {
      if ((keymap->keys[code / 8] & (1u << (code % 8))) && !keyboard_.is_modifier(static_cast<xcb_keycode_t>(code))) {
        return true;
      }
    }
    return false;
  }

  std::uint64_t clipboard_changes() override {
    // Notices wait in the connection's queue until read. Draining passes them to note first, so
    // the count is up to date; callers compare two counts to see whether the clipboard changed.
    requester_.drain();
    return changes_;
  }

  bool send_copy_keys() override {
    const auto control = keyboard_.keycodes(x11::kKeysymControlL);
    const auto c = keyboard_.keycodes(x11::kKeysymC);
    // Checked before the first event goes out, so a keyboard without one of the keys does not end
    // up with Control pressed and no release.
    if (control.empty() || c.empty()) return false;
    const std::pair<std::uint8_t, xcb_keycode_t> keys[] = {
        {XCB_KEY_PRESS, control[0]}, {XCB_KEY_PRESS, c[0]}, {XCB_KEY_RELEASE, c[0]}, {XCB_KEY_RELEASE, control[0]}};
    std::vector<xcb_void_cookie_t> cookies;
    for (const auto& [type, code] : keys) {
      // All four events are queued before any result is awaited, which keeps the keystroke
      // together instead of spreading it over round trips to the server.
      cookies.push_back(xcb_test_fake_input_checked(connection_.get(), type, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE,
                                                    0, 0, 0));
    }
    bool sent = true;
    for (const auto& cookie : cookies) {
      // Goes on after an error so that each cookie is collected and no error is left behind in the
      // connection.
      x11::Reply<xcb_generic_error_t> error(xcb_request_check(connection_.get(), cookie));
      if (error) sent = false;
    }
    return sent && connection_.ok();
  }

  ClipboardRead read_clipboard_text(std::chrono::milliseconds limit) override {
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    // With no owner there is nobody to answer a request, so the result is given without waiting.
    if (selection_owner(clipboard) == XCB_WINDOW_NONE) return {ClipboardRead::Outcome::NoText, {}};
    return read_text(clipboard, Clock::now() + limit);
  }

  ClipboardRestore restore_clipboard() override {
    // Moves the saved formats out, so each save_clipboard serves one restore. The time passed
    // along is that of the last owner change seen, or XCB_CURRENT_TIME if there was none.
    return x11::put_back_clipboard(std::move(saved_), last_change_time_);
  }

 private:
  xcb_atom_t atom(std::string_view name) { return connection_.atom(name); }

  x11::Reply<xcb_query_keymap_reply_t> pressed_keys() {
    return x11::Reply<xcb_query_keymap_reply_t>(
        xcb_query_keymap_reply(connection_.get(), xcb_query_keymap(connection_.get()), nullptr));
  }

  xcb_window_t selection_owner(xcb_atom_t selection) {
    x11::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection_.get(), xcb_get_selection_owner(connection_.get(), selection), nullptr));
    // A failed query is treated like a selection without an owner.
    return owner ? owner->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
  }

  /// The selection's text in the first text format its owner hands over.
  ClipboardRead read_text(xcb_atom_t selection, Clock::time_point deadline) {
    // Tried in order, with the UTF-8 formats first because STRING is limited to Latin-1. The flag
    // tells the caller that the bytes still need converting. The deadline covers all attempts
    // together.
    const std::pair<xcb_atom_t, bool> formats[] = {
        {atom("UTF8_STRING"), false}, {atom("text/plain;charset=utf-8"), false}, {XCB_ATOM_STRING, true}};
    for (const auto& [target, latin1] : formats) {
      auto answer = requester_.request(selection, target, deadline);
      switch (answer.outcome) {
        case x11::SelectionRequester::Outcome::Received:
          if (answer.data.format != 8) return {ClipboardRead::Outcome::Unreadable, {}};
          return {ClipboardRead::Outcome::Text, SelectionText{std::move(answer.data.bytes), latin1}};
        case x11::SelectionRequester::Outcome::TimedOut:
          return {ClipboardRead::Outcome::Busy, {}};
        case x11::SelectionRequester::Outcome::Broken:
          return {ClipboardRead::Outcome::Unreadable, {}};
        // Only a refusal leads to the next format. After a timeout or a broken transfer another
        // request would just spend more time on the same owner.
        case x11::SelectionRequester::Outcome::Refused:
          break;
      }
    }
    return {ClipboardRead::Outcome::NoText, {}};
  }

  /// Events outside a transfer: clipboard owner changes are counted.
  void note(xcb_generic_event_t* event) {
    // The top bit marks events sent by another client and is masked off. The server assigns
    // extension event numbers at run time, so the notice is recognised by the base from
    // open_capture_display plus its offset.
    if ((event->response_type & 0x7F) != xfixes_event_ + XCB_XFIXES_SELECTION_NOTIFY) return;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    // Counts an owner that went away as well as a new one, since the constructor subscribed to
    // both.
    ++changes_;
    last_change_time_ = notify->selection_timestamp;
  }

  // The order of declaration matters: members are initialised from top to bottom, the window is
  // created on the connection, and the requester is built from both.
  x11::Connection connection_;
  std::uint8_t xfixes_event_;
  xcb_window_t window_;
  x11::SelectionRequester requester_;
  x11::KeyboardMap keyboard_;
  x11::SavedClipboard saved_;
  std::uint64_t changes_ = 0;
  xcb_timestamp_t last_change_time_ = XCB_CURRENT_TIME;
};

}  // namespace

Result<std::unique_ptr<CaptureDisplay>> open_capture_display() {
  auto connection = x11::Connection::open();
  if (!connection) return fail(connection.error());
  xcb_connection_t* c = connection->get();
  // This data belongs to the connection and must not be freed here. The event base is copied out
  // of it before the connection is moved into the display object.
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
  if (!xfixes || !xfixes->present) return fail("the X display has no XFixes extension");
  if (!xtest || !xtest->present) return fail("the X display has no XTEST extension");
  // XFixes answers nothing until the client has said which version it speaks.
  x11::Reply<xcb_xfixes_query_version_reply_t> version(
      xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
  if (!version) return fail("the X display's XFixes extension does not answer");
  const std::uint8_t first_event = xfixes->first_event;
  return std::make_unique<X11CaptureDisplay>(std::move(*connection), first_event);
}

}  // namespace quenari::platform
