/*
 * Runs the capture of selected text against a scripted desktop and checks both its result and the
 * order of its steps. A Desktop says how the applications behave, a CaptureRun keeps the simulated
 * clock and the log of steps, and the fake display and services connect the two to the code under
 * test. Pauses only move the simulated clock, so held keys cost no real time. The accessibility
 * query runs on a thread of its own with a busy flag that outlasts a capture, so tests wait for it
 * to clear before they start another.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "select_read/capture.hpp"
#include "test_support.hpp"

using namespace quenari;
using namespace quenari::select_read;
using namespace std::chrono_literals;
using Outcome = platform::ClipboardRead::Outcome;

namespace {

/// What the desktop does during one capture.
struct Desktop {
  // The cases pass 7 as the source window, so by default the expected window is in front.
  std::uint64_t front = 7;
  // No value means that the query gives no text, which sends the capture on to the primary
  // selection.
  std::optional<std::string> accessible;
  std::optional<std::string> primary;
  platform::WindowClass window_class{"gedit", "Gedit"};
  bool save_ok = true;
  // Both hold times count from the start of the run on the simulated clock.
  std::chrono::milliseconds keys_held = 0ms;
  std::chrono::milliseconds shortcut_key_held = 0ms;
  bool send_ok = true;
  // When false, the keys are sent but the clipboard's change count stays put, as with an
  // application that ignores Ctrl+C.
  bool copies = true;
  // The white space around the text is there so that the expected "copied text" also proves the
  // trimming.
  platform::ClipboardRead read{Outcome::Text, {"  copied text\n", false}};
  // Raises the change count during the read, as if another program had written; the capture must
  // then leave the clipboard as it is.
  bool written_after_read = false;
  /// The application in front changes right after this step.
  std::string focus_lost_after;
};

// One capture's script, log and clock. The clock starts level with the start time and moves only
// when the capture pauses.
struct CaptureRun {
  Desktop desktop;
  std::vector<std::string> calls;
  std::chrono::steady_clock::time_point now{};
  std::chrono::steady_clock::time_point started{};
  std::uint64_t changes = 0;

  // The step is logged before the front window changes, so the loss shows at the next look at the
  // front window. 99 matches no window that the cases use.
  void step(const std::string& name) {
    calls.push_back(name);
    if (desktop.focus_lost_after == name) desktop.front = 99;
  }
};

class FakeDisplay final : public platform::CaptureDisplay {
 public:
  explicit FakeDisplay(CaptureRun& run) : r(run) {}
  std::uint64_t foreground_window() override { return r.desktop.front; }
  platform::WindowClass window_class(std::uint64_t) override { return r.desktop.window_class; }
  std::optional<std::int64_t> window_process(std::uint64_t) override { return 4242; }
  std::optional<platform::SelectionText> primary_selection_of(std::uint64_t, std::chrono::milliseconds) override {
    r.step("primary");
    if (!r.desktop.primary) return std::nullopt;
    return platform::SelectionText{*r.desktop.primary, false};
  }
  bool save_clipboard(std::chrono::milliseconds) override {
    r.step("save");
    return r.desktop.save_ok;
  }
  bool modifier_keys_down() override { return r.now - r.started < r.desktop.keys_held; }
  // Repeated polls leave a single "key held" in the log, so the expected steps do not depend on
  // how often the capture polls.
  bool non_modifier_key_down() override {
    const bool held = r.now - r.started < r.desktop.shortcut_key_held;
    if (held && (r.calls.empty() || r.calls.back() != "key held")) r.calls.push_back("key held");
    return held;
  }
  std::uint64_t clipboard_changes() override { return r.changes; }
  // The change count rises only if the keys were sent and the application copies; this is how the
  // capture can tell a fresh copy from old clipboard content.
  bool send_copy_keys() override {
    r.step("ctrl+c");
    if (r.desktop.send_ok && r.desktop.copies) ++r.changes;
    return r.desktop.send_ok;
  }
  platform::ClipboardRead read_clipboard_text(std::chrono::milliseconds) override {
    r.step("read");
    if (r.desktop.written_after_read) ++r.changes;
    return r.desktop.read;
  }
  platform::ClipboardRestore restore_clipboard() override {
    r.step("restore");
    return platform::ClipboardRestore::Restored;
  }

 private:
  CaptureRun& r;
};

/// The fakes of `run`; the desktop's own query answers at once, so the capture may wait for
/// it as long as a busy machine needs to run its thread.
CaptureServices services_for(CaptureRun& run, std::function<std::optional<std::string>(std::int64_t, int)> query = {}) {
  // A query passed in by the test keeps the default limit, since the hanging test measures that
  // wait.
  const auto limit = query ? CaptureServices{}.accessible_limit : std::chrono::milliseconds(test::kPatience);
  return CaptureServices{
      [&run]() -> Result<std::unique_ptr<platform::CaptureDisplay>> { return std::make_unique<FakeDisplay>(run); },
      query ? query : [&run](std::int64_t pid, int max_ranges) -> std::optional<std::string> {
        // 4242 is the process the fake display reports for its windows, so this shows that the id
        // reached the query.
        EXPECT_EQ(pid, 4242);
        EXPECT_EQ(max_ranges, 32);
        // The two names tell whether the query came after the shortcut's key was let go or while
        // it was still down.
        run.step(run.now - run.started < run.desktop.shortcut_key_held ? "accessible while held" : "accessible");
        return run.desktop.accessible;
      },
      [&run] { return run.now; },
      [&run](std::chrono::milliseconds pause) { run.now += pause; },
      limit,
  };
}

}  // namespace

TEST(SelectionCapture, StepsInOrderWithTheirMessages) {
  struct Case {
    const char* name;
    Desktop desktop;
    std::optional<std::uint64_t> source;
    std::string expected;  // the text, or the message
    std::vector<std::string> calls;
  };
  // The full route through the clipboard. In these cases "restore" comes only after a read: a
  // capture that ends earlier, for instance because the keys cannot be sent, logs no restore.
  const std::vector<std::string> copy_path{"accessible", "primary", "save", "ctrl+c", "read", "restore"};
  // Each case names only what differs from the default desktop. A key held for 300ms delays the
  // query until it is let go, while one held for 1500ms outlasts the wait, so the query is made
  // with the key still down.
  const std::vector<Case> cases{
      {"accessibility first, trimmed", {.accessible = "\u00A0 selected words \n"}, 7, "selected words", {"accessible"}},
      {"no window given: the one in front", {.accessible = "abc"}, std::nullopt, "abc", {"accessible"}},
      {"asked once the shortcut's key is let go", {.accessible = "abc", .shortcut_key_held = 300ms}, 7, "abc",
       {"key held", "accessible"}},
      {"asked anyway after a second", {.primary = "p", .shortcut_key_held = 1500ms}, 7, "p",
       {"key held", "accessible while held", "primary"}},
      {"window 0", {}, 0, kLostFocusMessage, {}},
      {"window no longer in front", {.front = 8}, 7, kLostFocusMessage, {}},
      {"left the front during the query", {.accessible = "abc", .focus_lost_after = "accessible"}, 7,
       kLostFocusMessage, {"accessible"}},
      {"blank accessible text goes on", {.accessible = " \t", .primary = "from primary"}, 7, "from primary",
       {"accessible", "primary"}},
      {"terminal without a selection", {.window_class = {"xterm", "XTerm"}}, 7, kNothingCopiedMessage,
       {"accessible", "primary"}},
      {"terminal with a selection", {.primary = "ls", .window_class = {"kitty", "kitty"}}, 7, "ls",
       {"accessible", "primary"}},
      {"copied through the clipboard", {}, 7, "copied text", copy_path},
      {"clipboard owner does not answer", {.save_ok = false}, 7, kClipboardBusyBeforeCopyMessage,
       {"accessible", "primary", "save"}},
      {"keys held past a second", {.keys_held = 1200ms}, 7, kReleaseKeysMessage, {"accessible", "primary", "save"}},
      {"keys let go in time", {.keys_held = 600ms}, 7, "copied text", copy_path},
      {"left the front while keys were held", {.keys_held = 300ms, .focus_lost_after = "save"}, 7,
       kLostFocusMessage, {"accessible", "primary", "save"}},
      {"keys cannot be sent", {.send_ok = false}, 7, kSendCopyMessage, {"accessible", "primary", "save", "ctrl+c"}},
      {"application ignores Ctrl+C", {.copies = false}, 7, kNothingCopiedMessage,
       {"accessible", "primary", "save", "ctrl+c"}},
      {"left the front before copying", {.copies = false, .focus_lost_after = "ctrl+c"}, 7, kLostFocusMessage,
       {"accessible", "primary", "save", "ctrl+c"}},
      {"copy holds no text", {.read = {Outcome::NoText, {}}}, 7, kNoClipboardTextMessage, copy_path},
      {"copy holds only white space", {.read = {Outcome::Text, {" \r\n ", false}}}, 7, kNoClipboardTextMessage,
       copy_path},
      {"owner of the copy does not answer", {.read = {Outcome::Busy, {}}}, 7, kClipboardBusyMessage, copy_path},
      {"copy cannot be read", {.read = {Outcome::Unreadable, {}}}, 7, kUnreadableClipboardMessage, copy_path},
      {"written again after the read: not restored", {.written_after_read = true}, 7, "copied text",
       {"accessible", "primary", "save", "ctrl+c", "read"}},
  };
  for (const auto& c : cases) {
    // The query thread of the case before clears its flag right after answering.
    ASSERT_TRUE(test::wait_until([] { return !accessible_capture_busy(); }, "the query of the case before to end"));
    // A fresh run for each case, so neither the log nor the clock carries over.
    CaptureRun run{c.desktop};
    const auto result = capture_selection(c.source, services_for(run));
    // Text and message share one expected field, so a refusal where text was expected shows its
    // message in the failure.
    EXPECT_EQ(result ? *result : result.error(), c.expected) << c.name;
    EXPECT_EQ(run.calls, c.calls) << c.name;
  }
}

TEST(SelectionCapture, ADisplayThatCannotBeReachedIsReported) {
  // The query is left empty: without a display there is no window and no process to ask about. The
  // display's own "no display" is replaced by the capture's message.
  CaptureServices services{[]() -> Result<std::unique_ptr<platform::CaptureDisplay>> { return fail("no display"); },
                           {}, [] { return std::chrono::steady_clock::now(); }, [](std::chrono::milliseconds) {}};
  EXPECT_EQ(capture_selection(7, services).error(), kPrepareClipboardMessage);
}

TEST(SelectionCapture, AHangingAccessibilityQueryIsLeftBehind) {
  // Guards the release flag and the query count, which the test and the query's thread both use.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  int queries = 0;
  const auto hanging = [&](std::int64_t, int) -> std::optional<std::string> {
    std::unique_lock lock(mutex);
    ++queries;
    // Blocks until the test releases it, standing in for an application that never answers.
    released.wait(lock, [&] { return release; });
    return "too late";
  };

  ASSERT_TRUE(test::wait_until([] { return !accessible_capture_busy(); }, "the query of the case before to end"));
  CaptureRun first{Desktop{}};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(capture_selection(7, services_for(first, hanging)).value_or("?"), "copied text");
  // Measured on the real clock, because the wait for the query's thread is not a simulated pause.
  // The lower bound shows that the query was given its time before the capture went on to the
  // clipboard.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 490ms);
  EXPECT_TRUE(accessible_capture_busy());

  // While it hangs, later captures go to the clipboard at once: with a wait of a
  // minute allowed, the second capture would show any wait for the first query.
  CaptureRun second{Desktop{}};
  CaptureServices patient = services_for(second, hanging);
  patient.accessible_limit = test::kPatience;
  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(capture_selection(7, patient).value_or("?"), "copied text");
  // Waiting for the first query would use up the whole limit, so a quarter of it separates the two
  // outcomes and still leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - again, test::kPatience / 4);
  {
    std::lock_guard lock(mutex);
    // Still one: the second capture did not start a query of its own beside the hanging one.
    EXPECT_EQ(queries, 1);
    release = true;
  }
  released.notify_all();
  // The query's thread uses this test's local mutex and flags, so it must end before they go out
  // of scope.
  EXPECT_TRUE(test::wait_until([] { return !accessible_capture_busy(); }, "the hanging query's thread to end"));

  // With the thread gone, the accessibility route works again and its answer is preferred to the
  // clipboard.
  CaptureRun third{Desktop{.accessible = "answered"}};
  EXPECT_EQ(capture_selection(7, services_for(third)).value_or("?"), "answered");
}

TEST(SelectionText, DecodedUpToTheFirstNulWithBadSequencesReplaced) {
  // Each row holds the bytes, whether they are Latin-1, and the expected UTF-8. The same é is C3
  // A9 in UTF-8 and E9 in Latin-1. ED A0 BD ED B8 80 is the surrogate pair D83D DE00, which joins
  // into U+1F600, while a lone surrogate becomes one replacement character for its three bytes.
  const std::vector<std::tuple<std::string, bool, std::string>> cases{
      {"plain", false, "plain"},
      {"caf\xC3\xA9", false, "caf\u00E9"},
      {"caf\xE9", true, "caf\u00E9"},
      {"lone \xED\xA0\x80 high", false, "lone \uFFFD high"},
      {"lone \xED\xB0\x80 low", false, "lone \uFFFD low"},
      {"pair \xED\xA0\xBD\xED\xB8\x80!", false, "pair \U0001F600!"},
      {"bad \xFF byte", false, "bad \uFFFD byte"},
  };
  for (const auto& [bytes, latin1, expected] : cases) {
    EXPECT_EQ(decode_selection_text({bytes, latin1}), expected) << bytes;
  }
  // The explicit length of 8 keeps the NUL and "here" in the string; without it the constructor
  // would stop at the NUL and the cut would go untested.
  EXPECT_EQ(decode_selection_text({std::string("cut\0here", 8), false}), "cut");
}

// The answer matters because a capture sends no Ctrl+C to a terminal, where it would interrupt the
// running program. Empty names count as no terminal, so such a window still gets the clipboard
// route.
TEST(SelectionCapture, TerminalsByTheirWindowClass) {
  const std::vector<std::pair<platform::WindowClass, bool>> cases{
      {{"xterm", "XTerm"}, true},
      {{"gnome-terminal-server", "Gnome-terminal"}, true},
      {{"urxvt", "URxvt"}, true},
      {{"Alacritty", "Alacritty"}, true},
      {{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, true},
      {{"konsole", "konsole"}, true},
      {{"xfce4-terminal", "Xfce4-terminal"}, true},
      {{"navigator", "firefox"}, false},
      {{"gedit", "Gedit"}, false},
      {{"", ""}, false},
  };
  for (const auto& [names, terminal] : cases) {
    EXPECT_EQ(is_terminal(names), terminal) << names.instance << " " << names.name;
  }
}
