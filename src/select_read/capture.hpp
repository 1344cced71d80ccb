#pragma once
// Capturing the text the user has selected in the application in front.
//
// In this order: the selection of the focused object in the accessibility
// tree (the clipboard is not touched); then the primary selection when that
// application owns it; then, except in terminals, a simulated Ctrl+C whose
// copy is read from the clipboard, after which the user's previous clipboard
// is served back unless something else has written the clipboard meanwhile.
// Throughout, the application the shortcut was pressed in must stay in front.
// Captures run one at a time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "platform/selection_capture.hpp"

namespace quenari::select_read {

inline constexpr const char* kLostFocusMessage =
    "The selected app lost focus before Quenari could capture its text. Select the text and try the shortcut again.";
inline constexpr const char* kPrepareClipboardMessage = "Quenari could not prepare the clipboard. Try the shortcut again.";
inline constexpr const char* kClipboardBusyBeforeCopyMessage =
    "The clipboard is busy. Wait a moment and try the shortcut again.";
inline constexpr const char* kReleaseKeysMessage = "Release the shortcut keys, then try Select & Read again.";
inline constexpr const char* kSendCopyMessage =
    "Quenari could not send Ctrl+C to the selected app. The display server refused the simulated keys.";
inline constexpr const char* kNothingCopiedMessage =
    "No text was copied from the selected app. Select text and try the shortcut again.";
inline constexpr const char* kClipboardBusyMessage = "The clipboard is busy. Try the shortcut again.";
inline constexpr const char* kUnreadableClipboardMessage = "Could not read text from the clipboard.";
inline constexpr const char* kNoClipboardTextMessage =
    "The selected app did not provide text to the clipboard. Select text and try again.";

/// The desktop as a capture uses it; tests give fakes and a fast clock.
struct CaptureServices {
  std::function<Result<std::unique_ptr<platform::CaptureDisplay>>()> open_display;
  /// The accessibility query; blocking, run on a thread of its own.
  std::function<std::optional<std::string>(std::int64_t pid, int max_ranges)> accessible_selection;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  /// How long a capture waits for the accessibility query (a real wait on its thread).
  std::chrono::milliseconds accessible_limit{500};
};

/// The selected text, trimmed and never empty, or the message for the user.
/// `source_window` is the window the shortcut was pressed in (any value, 0
/// included); without it the window in front now is used.
std::expected<std::string, std::string> capture_selection(std::optional<std::uint64_t> source_window,
                                                          const CaptureServices& services);

/// One accessibility query bounded by `accessible_limit` (500 ms). While an earlier query still
/// runs (it may hang), none is started and nothing is answered at once.
std::optional<std::string> capture_selection_accessible_with_timeout(std::int64_t pid,
                                                                     const CaptureServices& services);

/// Whether a query of an earlier capture is still running.
bool accessible_capture_busy();

/// Whether a window with these class names is a terminal, where Ctrl+C
/// interrupts the running program instead of copying.
bool is_terminal(const platform::WindowClass& window_class);

/// Selection bytes as text: up to the first NUL; ISO 8859-1 converted;
/// UTF-8 with every invalid sequence, and every surrogate not paired with
/// its partner, replaced by U+FFFD.
std::string decode_selection_text(const platform::SelectionText& text);

}  // namespace quenari::select_read
