#pragma once
// Private to platform/linux: selection transfers between X clients, and the
// keeper that serves a saved clipboard back to the user's applications.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11_display.hpp"
#include "platform/selection_capture.hpp"

namespace quenari::platform::x11 {

/// One format of a selection's contents.
struct SelectionData {
  xcb_atom_t target = XCB_ATOM_NONE;
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 8;
  std::string bytes;
};

/// The clipboard as it was before a capture.
struct SavedClipboard {
  bool had_owner = false;
  std::vector<SelectionData> formats;
  /// Every format its owner listed was handed over.
  bool complete = true;
};

/// Largest piece of a property written or expected in one go before the
/// incremental protocol (INCR) takes over.
inline constexpr std::size_t kMaxPropertyChunk = 256 * 1024;

/// Asks the owner of `selection` for `target` and receives the answer on
/// `window`, incremental transfers included. Events that are not part of the
/// transfer go to `other_event`.
class SelectionRequester {
 public:
  enum class Outcome { Received, Refused, TimedOut, Broken };
  struct Answer {
    Outcome outcome = Outcome::Refused;
    SelectionData data;
  };

  SelectionRequester(Connection& connection, xcb_window_t window, std::function<void(xcb_generic_event_t*)> other_event)
      : connection_(connection), window_(window), other_event_(std::move(other_event)) {}

  Answer request(xcb_atom_t selection, xcb_atom_t target, std::chrono::steady_clock::time_point deadline);
  /// Hands every event already waiting to `other_event`.
  void drain();

 private:
  /// The next event that `match` accepts, before `deadline`; others go to `other_event`.
  x11::Reply<xcb_generic_event_t> wait_for(const std::function<bool(const xcb_generic_event_t*)>& match,
                                           std::chrono::steady_clock::time_point deadline);
  Answer receive_incremental(xcb_atom_t target, xcb_atom_t property, std::chrono::steady_clock::time_point deadline);

  Connection& connection_;
  xcb_window_t window_;
  std::function<void(xcb_generic_event_t*)> other_event_;
};

/// Makes the saved contents the clipboard again, owned since `since` (the
/// time of the last change the caller saw, so the server refuses the change
/// when another client has written the clipboard since), and serves them from
/// a thread of their own until another client takes the clipboard.
ClipboardRestore put_back_clipboard(SavedClipboard saved, xcb_timestamp_t since);

/// Meta targets that describe a selection rather than hold its contents.
bool is_meta_target(const std::string& name);

}  // namespace quenari::platform::x11
