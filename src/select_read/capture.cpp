/*
 * Gets the text selected in the front window from three sources in turn: the accessibility tree,
 * the primary selection and, last, a simulated Ctrl+C. A later source is tried only when the
 * earlier ones gave no text, and a terminal never reaches the copy, which is also the only step
 * that changes the clipboard. One mutex keeps captures apart, while a separate flag guards the
 * accessibility query, which can outlive the capture that started it. Focus is checked again
 * before the copy keys are sent and before text from the first two sources is returned.
 */
#include "select_read/capture.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "select_read/shortcuts.hpp"

namespace quenari::select_read {

namespace {

using namespace std::chrono_literals;
using Outcome = platform::ClipboardRead::Outcome;

constexpr int kMaxSelectionRanges = 32;
constexpr auto kPrimaryLimit = 500ms;
// 400 ms in total, passed to the display as a single limit.
constexpr auto kSaveLimit = 20 * 20ms;   // twenty looks, 20 ms apart
constexpr auto kReadLimit = 50 * 20ms;   // fifty looks, 20 ms apart
constexpr auto kKeyReleaseLimit = 1s;
constexpr auto kCopyLimit = 1500ms;

auto logger() { return logging::get("quenari_windows::select_and_read"); }

// 1 while an accessibility query runs. The query's own thread clears it, or the caller when no
// thread could be started.
std::atomic<std::uint8_t> accessible_capture_flag{0};

/// Never destroyed: a capture may still run while the process exits.
std::mutex& capture_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

using Capture = std::expected<std::string, std::string>;

/// The copy path: save the clipboard, send Ctrl+C, read the copy, put the
/// user's clipboard back.
Capture capture_through_clipboard(platform::CaptureDisplay& display, std::uint64_t target,
                                  const CaptureServices& services) {
  const auto in_front = [&] { return display.foreground_window() == target; };
  // Saving comes first because the copy overwrites the clipboard; without a saved copy no keys are
  // sent.
  if (!display.save_clipboard(kSaveLimit)) return std::unexpected(kClipboardBusyBeforeCopyMessage);

  auto deadline = services.now() + kKeyReleaseLimit;
  // A modifier still held would combine with the simulated keys, Shift for instance making it
  // Ctrl+Shift+C. The state is asked for once more after the loop, so a release at the last moment
  // still counts.
  while (display.modifier_keys_down()) {
    if (services.now() >= deadline) break;
    services.sleep(10ms);
  }
  if (display.modifier_keys_down()) return std::unexpected(kReleaseKeysMessage);
  if (!in_front()) return std::unexpected(kLostFocusMessage);

  // Taken before the keys are sent, so that even an immediate copy shows as a change: with 4 here,
  // the loop below waits for any other number.
  const std::uint64_t before_copy = display.clipboard_changes();
  if (!display.send_copy_keys()) return std::unexpected(kSendCopyMessage);
  deadline = services.now() + kCopyLimit;
  while (display.clipboard_changes() == before_copy) {
    if (services.now() >= deadline) break;
    if (!in_front()) return std::unexpected(kLostFocusMessage);
    services.sleep(20ms);
  }
  if (display.clipboard_changes() == before_copy) return std::unexpected(kNothingCopiedMessage);

  // A second baseline, taken after the copy: if the count moves during the read, someone else has
  // written the clipboard and the restore below is skipped.
  const std::uint64_t before_read = display.clipboard_changes();
  const platform::ClipboardRead read = display.read_clipboard_text(kReadLimit);
  // Stands for a clipboard without text, and also for text that is empty once trimmed.
  Capture result = std::unexpected(kNoClipboardTextMessage);
  switch (read.outcome) {
    case Outcome::Busy:
      result = std::unexpected(kClipboardBusyMessage);
      break;
    case Outcome::Unreadable:
      result = std::unexpected(kUnreadableClipboardMessage);
      break;
    case Outcome::NoText:
      break;
    case Outcome::Text:
      if (auto text = std::string(trim_white_space(decode_selection_text(read.text))); !text.empty()) {
        logger()->debug("captured {} bytes of selected text through the clipboard", text.size());
        result = std::move(text);
      }
      break;
  }

  // Whatever the read gave, the user's clipboard goes back, unless another
  // program has written it since the copy.
  if (display.clipboard_changes() == before_read) {
    // A failed or partial restore is only logged; the result of the read is returned either way.
    switch (display.restore_clipboard()) {
      case platform::ClipboardRestore::Failed:
        logger()->warn("Select & Read captured text but could not restore the previous clipboard contents");
        break;
      case platform::ClipboardRestore::RestoredPartly:
        logger()->warn("Select & Read restored the clipboard object but could not flush its delayed formats");
        break;
      case platform::ClipboardRestore::Restored:
      case platform::ClipboardRestore::Superseded:
        break;
    }
  }
  return result;
}

}  // namespace

// Stays true after a capture has timed out, for as long as its query is still running.
bool accessible_capture_busy() { return accessible_capture_flag.load() != 0; }

// Runs the blocking query on a detached thread and waits for it no longer than the limit. Nothing
// is returned when another query is running, the thread cannot start, time runs out or the text is
// blank; the caller then goes on to the next source.
std::optional<std::string> capture_selection_accessible_with_timeout(std::int64_t pid,
                                                                     const CaptureServices& services) {
  std::uint8_t idle = 0;
  // Only the caller that changes 0 to 1 goes on, so an application that does not answer holds up
  // one thread, not one per capture.
  if (!accessible_capture_flag.compare_exchange_strong(idle, 1)) return std::nullopt;

  struct Handover {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    std::optional<std::string> text;
  };
  // Owned by both sides, because the thread may store its result after this function has timed out
  // and returned. The query and pid are copied into the thread for the same reason.
  auto handover = std::make_shared<Handover>();
  try {
    std::thread([handover, query = services.accessible_selection, pid] {
      // Runs without the mutex, so the waiting side can take it and time out meanwhile.
      auto text = query(pid, kMaxSelectionRanges);
      {
        std::lock_guard lock(handover->mutex);
        handover->text = std::move(text);
        handover->done = true;
      }
      handover->ready.notify_all();
      // Cleared only now: a query that hangs keeps later captures off it.
      accessible_capture_flag.store(0);
    }).detach();
  } catch (const std::system_error&) {
    // No thread exists to clear the flag, and leaving it set would block this source for good.
    accessible_capture_flag.store(0);
    return std::nullopt;
  }

  std::unique_lock lock(handover->mutex);
  // The `done` check covers a result stored before the wait begins as well as spurious wake-ups.
  if (!handover->ready.wait_for(lock, services.accessible_limit, [&] { return handover->done; })) return std::nullopt;
  if (!handover->text) return std::nullopt;
  std::string text(trim_white_space(*handover->text));
  if (text.empty()) return std::nullopt;
  return text;
}

std::expected<std::string, std::string> capture_selection(std::optional<std::uint64_t> source_window,
                                                          const CaptureServices& services) {
  // Two captures at once would mix their keys and save each other's copied text as the user's
  // clipboard.
  std::lock_guard one_at_a_time(capture_mutex());
  auto opened = services.open_display();
  if (!opened) {
    logger()->warn("cannot capture the selection: {}", opened.error().one_line());
    return std::unexpected(kPrepareClipboardMessage);
  }
  platform::CaptureDisplay& display = **opened;

  const std::uint64_t target = source_window ? *source_window : display.foreground_window();
  const auto in_front = [&] { return display.foreground_window() == target; };
  // A window named by the caller must still be in front, and 0 means there is none.
  if (target == 0 || !in_front()) return std::unexpected(kLostFocusMessage);
  const auto captured = [&](std::string text, const char* through) -> Capture {
    // The sources can take a while to answer, so text is discarded if the focus has moved
    // meanwhile.
    if (!in_front()) return std::unexpected(kLostFocusMessage);
    logger()->debug("captured {} bytes of selected text through {}", text.size(), through);
    return text;
  };

  // The shortcut's key grab holds the keyboard, and with it the focus the
  // accessibility tree reports, until that key is let go.
  const auto deadline = services.now() + kKeyReleaseLimit;
  while (display.non_modifier_key_down() && services.now() < deadline) services.sleep(10ms);

  // A window that does not name its process skips the accessibility tree.
  if (const auto pid = display.window_process(target)) {
    if (auto text = capture_selection_accessible_with_timeout(*pid, services)) {
      return captured(std::move(*text), "the accessibility tree");
    }
  }
  if (const auto primary = display.primary_selection_of(target, kPrimaryLimit)) {
    if (std::string text(trim_white_space(decode_selection_text(*primary))); !text.empty()) {
      return captured(std::move(text), "the primary selection");
    }
  }
  // Ctrl+C in a terminal interrupts the program running in it.
  if (is_terminal(display.window_class(target))) return std::unexpected(kNothingCopiedMessage);
  return capture_through_clipboard(display, target, services);
}

// Short names such as "st" match only as a whole, so "studio" is no terminal, while anything
// containing "terminal" or ending in "term" is. A wrong yes merely loses the copy path; a wrong no
// would send Ctrl+C to a running program.
bool is_terminal(const platform::WindowClass& window_class) {
  static constexpr std::array<std::string_view, 44> kTerminals{
      "xterm", "uxterm", "rxvt", "urxvt", "rxvt-unicode", "aterm", "eterm", "st", "st-256color", "stterm",
      "kitty", "alacritty", "konsole", "yakuake", "terminator", "tilix", "guake", "tilda", "foot", "footclient",
      "wezterm", "org.wezfurlong.wezterm", "terminology", "sakura", "termite", "lxterminal", "qterminal",
      "kgx", "org.gnome.console", "ptyxis", "org.gnome.ptyxis", "ghostty", "com.mitchellh.ghostty", "hyper",
      "tabby", "cool-retro-term", "roxterm", "contour", "blackbox", "com.raggesilver.blackbox", "rio",
      "extraterm", "mlterm", "zutty"};
  for (const std::string& name : {window_class.instance, window_class.name}) {
    const std::string lower = text::to_lower_ascii(name);
    if (lower.empty()) continue;
    if (std::find(kTerminals.begin(), kTerminals.end(), lower) != kTerminals.end()) return true;
    if (lower.find("terminal") != std::string::npos || lower.ends_with("term")) return true;
  }
  return false;
}

std::string decode_selection_text(const platform::SelectionText& selection) {
  // Cuts at the first zero byte; without one, find gives npos and min picks the full size.
  const std::string_view bytes(selection.bytes.data(), std::min(selection.bytes.find('\0'), selection.bytes.size()));
  std::string out;
  out.reserve(bytes.size());
  if (selection.latin1) {
    // An ISO 8859-1 byte is its own code point: 0xE9 becomes U+00E9. Without the cast, a signed
    // char would turn it into a huge value.
    for (const char c : bytes) text::append_utf8(out, static_cast<unsigned char>(c));
    return out;
  }
  // Surrogates encoded one by one (as text taken from UTF-16 sometimes is):
  // a pair becomes its character, a lone one U+FFFD.
  const auto surrogate_at = [&](std::size_t i) -> char32_t {
    // Also covers a look past the end, as when a high surrogate is the last unit.
    if (i + 2 >= bytes.size()) return 0;
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    const auto b2 = static_cast<unsigned char>(bytes[i + 2]);
    if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return 0;
    // ED A0 BD gives 0xD000 | 0x800 | 0x3D = 0xD83D.
    return 0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const char32_t unit = surrogate_at(i);
    if (unit == 0) {
      out.push_back(bytes[i++]);
      continue;
    }
    // Only a high surrogate can start a pair. A low one, or a high one without a low one behind
    // it, is replaced alone, and the scan resumes at the next unit.
    const char32_t next = unit <= 0xDBFF ? surrogate_at(i + 3) : 0;
    if (next >= 0xDC00) {
      // 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = U+1F600.
      text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
      i += 6;
    } else {
      text::append_utf8(out, 0xFFFD);
      i += 3;
    }
  }
  // Bytes outside surrogates were copied as they stood, so other malformed sequences are left to
  // this call.
  return text::sanitize_utf8(out);
}

}  // namespace quenari::select_read
