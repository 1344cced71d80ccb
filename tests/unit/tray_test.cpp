/*
 * Covers the tray from its entry list through clicks to the quit sequence and the text updates.
 * Clicks go through handle_tray_menu_event into a TrayActions recorder, and updates go through
 * apply_select_and_read_tray into recording menu items; both write to a string log, so that a
 * single comparison checks content and order together. The quit test instead runs a real child
 * process and passes in its own exit callback, which lets the test outlive the exit.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include "app/tray.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

using namespace quenari;
using namespace std::chrono_literals;

namespace {

class RecordingActions : public app::TrayActions {
 public:
  // An empty value stands for a check mark that cannot be read; the default is a readable,
  // unchecked entry.
  std::optional<bool> checked = false;
  std::vector<std::string> log;

  void show_main_window() override { log.push_back("show"); }
  void hide_main_window() override { log.push_back("hide"); }
  // Event and payload become one line, with the payload as JSON: no payload shows as null, and a
  // string keeps its quotes.
  void emit(const std::string& event, const Json& payload) override { log.push_back(event + " " + payload.dump()); }
  std::optional<bool> select_read_checked() override { return checked; }
  void start_quit() override { log.push_back("quit task"); }
};

}  // namespace

TEST(Tray, MenuEntriesInOrder) {
  const auto entries = app::tray_menu_entries();
  std::vector<std::string> labels;
  // Separators are written as "---" so that their positions are compared along with the labels.
  for (const auto& e : entries) labels.push_back(e.kind == platform::TrayMenuEntry::Kind::Separator ? "---" : e.label);
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "SELECT & READ", "Enabled", "Model: loading...", "Voice: loading...", "Language: loading...",
                        "Reading Speed", "Read Selected Text    Ctrl+Alt+S", "Stop Reading    Ctrl+Alt+W", "---",
                        "Open Quenari", "Hide Quenari", "Select & Read Settings", "Manage Models", "Open Settings",
                        "---", "Runtime: starting...", "Clear Model Memory", "---", "Quit Quenari"}));
  EXPECT_FALSE(entries[0].enabled);
  EXPECT_TRUE(entries[1].checked);
  // An ASSERT, because the lines below index into the children and must not run on a shorter list.
  ASSERT_EQ(entries[5].children.size(), 7u);
  EXPECT_EQ(entries[5].children[1].id, "speed-0.90");
  EXPECT_EQ(entries[5].children[1].label, "0.90x");
}

TEST(Tray, ClicksBecomeActionsAndEvents) {
  // The toggle reports the check mark as it reads it, false for the default, and does not invert
  // it. Speeds are parsed from the id, so speed-0.90 sends the number 0.9 and speed-fast, which is
  // no number, sends nothing. For quit, the page is told before the quit task starts.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"show", {"show"}},
      {"hide", {"hide"}},
      {"settings", {"show", "quenari://open-settings null"}},
      {"manage-models", {"show", "quenari://open-models null"}},
      {"select-read-page", {"show", "quenari://navigate \"select-read\""}},
      {"read-selection", {"quenari://read-selection null"}},
      {"stop-reading", {"quenari://stop-selection-read null"}},
      {"clear-memory", {"quenari://clear-model-memory null"}},
      {"toggle-select-read", {"quenari://select-read-enabled false"}},
      {"speed-1.25", {"quenari://select-read-speed 1.25"}},
      {"speed-0.90", {"quenari://select-read-speed 0.9"}},
      {"speed-fast", {}},
      {"select-read-heading", {}},
      {"quit", {"quenari://shutdown-started null", "quit task"}},
  };
  for (const auto& [id, expected] : cases) {
    RecordingActions actions;
    app::handle_tray_menu_event(actions, id);
    EXPECT_EQ(actions.log, expected) << id;
  }
  RecordingActions unreadable;
  // With the check mark unreadable, the toggle falls back to reporting enabled.
  unreadable.checked = std::nullopt;
  app::handle_tray_menu_event(unreadable, "toggle-select-read");
  EXPECT_EQ(unreadable.log, std::vector<std::string>{"quenari://select-read-enabled true"});
}

TEST(Tray, QuitStopsTheEngineThenExitsWithZero) {
  auto backend = engine::new_backend_state();
  quenari::test::TempDir tmp;
  platform::ProcessOptions options;
  options.program = "/bin/sleep";
  options.args = {"30"};
  options.own_process_group = true;
  auto child = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(child.has_value());
  // Copied now because the child is moved into the backend state below, while the exit callback
  // still needs the number.
  const pid_t pid = child->pid();
  backend->process.job.emplace(pid);
  backend->process.child = std::move(*child);
  backend->process.port = 1;  // nothing listens there: the unload request fails at once

  engine::EngineTiming timing;
  // Shortens the configured pause so that the test does not sit through the default one.
  timing.stop_pause = 10ms;
  std::vector<std::string> order;
  // Everything is passed as a parameter because parameters are copied into the coroutine's frame,
  // while captures would stay behind in the lambda object. It returns an int since run_task hands
  // a value through its promise.
  test::run_task([](std::shared_ptr<engine::BackendState> backend, engine::EngineTiming timing,
                    std::vector<std::string>* order, pid_t pid) -> asio::awaitable<int> {
    co_await app::shutdown_and_exit(backend, timing, [order, pid](int code) {
      // Signal 0 delivers nothing and only asks whether the pid exists. An ended child that has
      // not been waited for still exists, so "exit 0" requires the engine to be reaped, not just
      // killed, before exit is called.
      order->push_back(::kill(pid, 0) == 0 ? "exit while the engine runs" : "exit " + std::to_string(code));
    });
    co_return 0;
  }(backend, timing, &order, pid));
  EXPECT_EQ(order, std::vector<std::string>{"exit 0"});
  EXPECT_FALSE(backend->process.port.has_value());
}

namespace {

/// A menu entry that records its changes and can be made to refuse them.
class RecordingItem final : public platform::TrayItem::Impl {
 public:
  // The log is held by reference and shared by the entries of a tray, which gives one common order
  // of changes; it must outlive them.
  RecordingItem(std::vector<std::string>& log, std::string name, bool refuses = false)
      : log_(log), name_(std::move(name)), refuses_(refuses) {}
  Result<std::string> text() const override { return std::string(); }
  Status set_text(const std::string& text) override { return record(text); }
  Result<bool> is_checked() const override { return false; }
  Status set_checked(bool checked) override { return record(checked ? "checked" : "unchecked"); }

 private:
  // A refusal returns before logging, so the log holds only changes that took effect.
  Status record(const std::string& what) {
    if (refuses_) return fail("the " + name_ + " entry is gone");
    log_.push_back(name_ + ": " + what);
    return {};
  }
  std::vector<std::string>& log_;
  std::string name_;
  bool refuses_;
};

// The entries are matched to the state's fields by position, so this order must follow the
// declaration of TrayMenuState. An entry whose name equals `refusing` fails every change.
app::TrayMenuState recording_tray(std::vector<std::string>& log, const std::string& refusing = "") {
  auto item = [&](const char* name) {
    return platform::TrayItem(std::make_shared<RecordingItem>(log, name, refusing == name));
  };
  return {item("toggle"), item("model"), item("voice"), item("language"), item("speed"),
          item("runtime"), item("read"), item("stop")};
}

}  // namespace

TEST(Tray, SelectReadTextsInMenuOrderStoppingAtTheFirstFailure) {
  std::vector<std::string> log;
  auto tray = recording_tray(log);
  // The two shortcuts differ in case on purpose of the comparison below: they reach the menu as
  // given, without being normalised.
  const app::SelectReadTrayTexts texts{false, "Kokoro", "No voice selected", "English", 1.0,
                                       "Runtime: Kokoro | CPU 12.0% | RAM 2048 MB", "ctrl+alt+s", "Ctrl+Alt+W"};
  ASSERT_TRUE(app::apply_select_and_read_tray(tray, texts));
  EXPECT_EQ(log, (std::vector<std::string>{"toggle: unchecked", "model: Model: Kokoro",
                                           "voice: Voice: No voice selected", "language: Language: English",
                                           "speed: Reading Speed: 1.00x",
                                           "runtime: Runtime: Kokoro | CPU 12.0% | RAM 2048 MB",
                                           "read: Read Selected Text    ctrl+alt+s",
                                           "stop: Stop Reading    Ctrl+Alt+W"}));
  for (const auto& [speed, label] : std::vector<std::pair<double, std::string>>{
           {1.25, "Reading Speed: 1.25x"}, {0.9, "Reading Speed: 0.90x"}, {2, "Reading Speed: 2.00x"}}) {
    log.clear();
    auto changed = texts;
    changed.speed = speed;
    ASSERT_TRUE(app::apply_select_and_read_tray(tray, changed));
    // Speed is the fifth entry to be set, hence index 4; the label always shows two decimals here,
    // so 2 becomes 2.00x.
    EXPECT_EQ(log[4], "speed: " + label);
  }

  // Texts from the page are cut to a line's length before they reach the menu.
  log.clear();
  const std::string huge(10'000'000, 'v');
  const app::SelectReadTrayTexts long_texts{true, huge, huge, huge, 1.0, huge, huge, huge};
  ASSERT_TRUE(app::apply_select_and_read_tray(tray, long_texts));
  // The limit applies to the page's text alone: the fixed label before it and the ellipsis after
  // it come on top.
  const std::string cut = std::string(app::kMaxTrayText, 'v') + "\u2026";
  EXPECT_EQ(log, (std::vector<std::string>{"toggle: checked", "model: Model: " + cut, "voice: Voice: " + cut,
                                           "language: Language: " + cut, "speed: Reading Speed: 1.00x",
                                           "runtime: " + cut, "read: Read Selected Text    " + cut,
                                           "stop: Stop Reading    " + cut}));

  log.clear();
  auto broken = recording_tray(log, "language");
  EXPECT_EQ(app::apply_select_and_read_tray(broken, texts).error().message(), "the language entry is gone");
  // Toggle, model and voice come before language, which makes three lines.
  EXPECT_EQ(log.size(), 3u) << "the entries before it stay changed, those after it are not tried";
}
