#pragma once
// What capturing the text selected in another application needs from the
// desktop: the window in front, the accessibility tree, the primary
// selection, the clipboard (saved, read and served back) and a simulated
// Ctrl+C. The order of the steps, their limits and their messages belong to
// the caller (select_read/capture.hpp).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace quenari::platform {

/// The two names a window gives its application (WM_CLASS).
struct WindowClass {
  std::string instance;
  std::string name;
};

/// Selected text as its owner handed it over: UTF-8, or ISO 8859-1 bytes.
struct SelectionText {
  std::string bytes;
  bool latin1 = false;
};

struct ClipboardRead {
  enum class Outcome { Text, NoText, Busy, Unreadable };
  Outcome outcome = Outcome::NoText;
  SelectionText text;
};

enum class ClipboardRestore {
  Restored,
  /// Put back, without the formats its owner did not hand over when it was saved.
  RestoredPartly,
  /// Another application wrote the clipboard after the copy; nothing was put back.
  Superseded,
  Failed,
};

/// One capture's connection to the display. Used from one thread.
class CaptureDisplay {
 public:
  virtual ~CaptureDisplay() = default;
  /// The window in front now, or 0 when there is none.
  virtual std::uint64_t foreground_window() = 0;
  virtual WindowClass window_class(std::uint64_t window) = 0;
  /// The process that owns `window`, when the window says.
  virtual std::optional<std::int64_t> window_process(std::uint64_t window) = 0;
  /// The primary selection, only when the application of `window` owns it.
  virtual std::optional<SelectionText> primary_selection_of(std::uint64_t window, std::chrono::milliseconds limit) = 0;
  /// Keeps a copy of the clipboard's contents for restore_clipboard(); false
  /// when its owner does not hand over its list of formats within `limit`.
  virtual bool save_clipboard(std::chrono::milliseconds limit) = 0;
  /// Whether Ctrl, Alt, Shift or the Windows key is held down.
  virtual bool modifier_keys_down() = 0;
  /// Whether a key other than the modifiers and lock keys is held down. While
  /// a shortcut's own key is held, the shortcut holds the keyboard and the
  /// application in front has lost its keyboard focus.
  virtual bool non_modifier_key_down() = 0;
  /// How often the clipboard has changed owner since the connection opened.
  virtual std::uint64_t clipboard_changes() = 0;
  /// Presses and releases Ctrl+C for the window in front; false when the keys cannot be sent.
  virtual bool send_copy_keys() = 0;
  /// The clipboard's text; Busy when its owner does not answer within `limit`.
  virtual ClipboardRead read_clipboard_text(std::chrono::milliseconds limit) = 0;
  /// Puts the saved contents back on the clipboard and keeps serving them,
  /// unless another application has written it since the last change seen here.
  virtual ClipboardRestore restore_clipboard() = 0;
};

Result<std::unique_ptr<CaptureDisplay>> open_capture_display();

/// The text selected in the object that has the keyboard focus in the
/// accessibility tree of process `pid`, ranges joined without a separator;
/// nothing when there is none, it has more than `max_ranges` ranges or the
/// tree cannot be read. Blocks, possibly for long with an application that
/// does not answer.
std::optional<std::string> accessible_selection_text(std::int64_t pid, int max_ranges);

}  // namespace quenari::platform
