/*
 * Follows a shortcut from typed text to a registered hotkey and on to the events its presses
 * cause. Parsing turns text into a label, a modifier mask and a key; an update checks a pair and
 * puts it in a channel; the listener takes it out, registers it and reports the outcome. No hotkey
 * thread runs here: tests call the listener's pass by hand, so each pass can be checked alone. The
 * fake display's shared record lets a test set conflicts and presses and read back the calls.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "select_read/hotkey_listener.hpp"
#include "select_read/shortcuts.hpp"

using namespace quenari;
using namespace quenari::select_read;

TEST(ShortcutParsing, TextsAndTheirShortcutsOrMessages) {
  struct Case {
    std::string text;
    // The label on success, the refusal's message otherwise; the modifiers tell which.
    std::string label_or_message;
    std::uint32_t modifiers = 0;  // 0: a refusal
    std::uint32_t key = 0;
  };
  // Accepted masks are 0x4000 plus Alt 1, Ctrl 2, Shift 4 and Win 8, so Ctrl+Shift gives 0x4006; a
  // repeated modifier adds nothing to the mask but stays in the label. Letters and digits use
  // their upper-case ASCII code, and function keys count from 0x70, so F5 is 0x74. Labels keep the
  // typed order but unify the names, as "meta" becomes "Win", and empty parts between plus signs
  // are dropped.
  const std::vector<Case> cases{
      {"Ctrl+Alt+S", "Ctrl+Alt+S", 0x4003, 0x53},
      {" ctrl + shift + f5 ", "Ctrl+Shift+F5", 0x4006, 0x74},
      {"Alt+Ctrl+s", "Alt+Ctrl+S", 0x4003, 0x53},
      {"meta+1", "Win+1", 0x4008, 0x31},
      {"Windows+space", "Win+Space", 0x4008, 0x20},
      {"Shift+Alt+Win+Control+Z", "Shift+Alt+Win+Ctrl+Z", 0x400F, 0x5A},
      {"Ctrl+Ctrl+A", "Ctrl+Ctrl+A", 0x4002, 0x41},
      {"Ctrl++S", "Ctrl+S", 0x4002, 0x53},
      {"Ctrl+F01", "Ctrl+F01", 0x4002, 0x70},
      {"Ctrl+F12", "Ctrl+F12", 0x4002, 0x7B},
      {"\u3000Ctrl\u00A0+\tq\n", "Ctrl+Q", 0x4002, 0x51},
      {"Ctrl+F13", "Unsupported shortcut key: F13"},
      {"Ctrl+f0", "Unsupported shortcut key: f0"},
      {"Ctrl+Esc", "Unsupported shortcut key: Esc"},
      {"Ctrl+F99999999999", "Unsupported shortcut key: F99999999999"},
      {"cmd+S", "Unsupported shortcut key: cmd"},
      {"Ctrl+A+B", "A shortcut can contain only one non-modifier key."},
      {"S+%", "A shortcut can contain only one non-modifier key."},
      {"%", "Unsupported shortcut key: %"},
      {"S", "Include Ctrl, Alt, Shift, or Win in the shortcut."},
      {"", "Include Ctrl, Alt, Shift, or Win in the shortcut."},
      {" \t ", "Include Ctrl, Alt, Shift, or Win in the shortcut."},
      {"+", "Include Ctrl, Alt, Shift, or Win in the shortcut."},
      {"Ctrl+Alt", "Choose a letter, number, function key, or Space."},
      // An unsupported key is quoted by its start only.
      {"Ctrl+" + std::string(60, 'x'), "Unsupported shortcut key: " + std::string(32, 'x') + "\u2026"},
      {"Ctrl+" + std::string(31, 'x') + "\u00E9xxxx", "Unsupported shortcut key: " + std::string(31, 'x') + "\u2026"},
      // The bound is on the whole text, in bytes: 100 is read, 101 is refused unread.
      {"Ctrl+" + std::string(94, ' ') + "S", "Ctrl+S", 0x4002, 0x53},
      {"Ctrl+" + std::string(95, ' ') + "S", "A shortcut can be at most 100 characters long."},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_shortcut(c.text);
    // An accepted shortcut has at least one modifier, so 0 is free to mark a refusal.
    if (c.modifiers == 0) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.label_or_message) << c.text;
    } else {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, (ParsedShortcut{c.label_or_message, c.modifiers, c.key})) << c.text;
    }
  }
}

TEST(ShortcutParsing, OversizedTextsAreRefusedBeforeTheyAreRead) {
  // Sent by the page, parsed on the event-loop thread: megabytes of a text that
  // would parse (a 10 MB label) or be echoed whole in the message.
  std::string repeated;
  // Two million times five bytes makes 10 MB. Repeated modifiers are accepted, so only the length
  // limit stops this text.
  for (int i = 0; i < 2'000'000; ++i) repeated += "Ctrl+";
  const std::vector<std::string> texts{repeated + "S", "Ctrl+" + std::string(10'000'000, 'A'),
                                       std::string(10'000'000, '+') + "Ctrl+S"};
  for (const auto& text : texts) {
    const auto parsed = parse_shortcut(text);
    // Only the start of the text is printed, to keep a failure from writing megabytes.
    ASSERT_FALSE(parsed) << text.substr(0, 20);
    EXPECT_EQ(parsed.error(), "A shortcut can be at most 100 characters long.");
  }
  SelectAndReadState state;
  auto [sender, receiver] = make_shortcut_channel();
  state.shortcut_sender->value = sender;
  // The long text is the stop shortcut here, which shows that the limit holds for the second of
  // the pair as well.
  EXPECT_EQ(update_shortcuts(state, "Ctrl+Alt+S", texts[1]).error(), "A shortcut can be at most 100 characters long.");
  EXPECT_FALSE(receiver.try_take());
}

TEST(ShortcutUpdates, CheckedInOrderThenQueuedForTheHotkeyThread) {
  SelectAndReadState state;
  // Both shortcuts are valid; the refusal comes from the sender slot, which is empty until a
  // channel is set up.
  EXPECT_EQ(update_shortcuts(state, "Ctrl+Alt+S", "Ctrl+Alt+W").error(), "Shortcut service is not ready.");

  auto [sender, receiver] = make_shortcut_channel();
  state.shortcut_sender->value = sender;
  // The first pair differs in spelling and order yet means the same keys, so the comparison must
  // be on mask and key, not on labels. In the second pair both are wrong and the read shortcut's
  // message wins. In the third only the stop shortcut is wrong.
  const std::vector<std::tuple<std::string, std::string, std::string>> refusals{
      {"ctrl+alt+s", "Alt+Ctrl+S", "Read and stop shortcuts must be different."},
      {"Ctrl+%", "Ctrl+&", "Unsupported shortcut key: %"},
      {"Ctrl+S", "W", "Include Ctrl, Alt, Shift, or Win in the shortcut."},
  };
  for (const auto& [read, stop, message] : refusals) {
    const auto outcome = update_shortcuts(state, read, stop);
    ASSERT_FALSE(outcome) << read << " / " << stop;
    EXPECT_EQ(outcome.error(), message);
  }
  EXPECT_FALSE(receiver.try_take()) << "a refused pair is not sent";

  ASSERT_TRUE(update_shortcuts(state, "ctrl+alt+w", "Ctrl+Alt+S"));
  const auto update = receiver.try_take();
  ASSERT_TRUE(update);
  // The queue holds the parsed form, so the lower-case input arrives with its tidy label.
  EXPECT_EQ(update->read.label, "Ctrl+Alt+W");
  EXPECT_EQ(update->stop.label, "Ctrl+Alt+S");

  { auto gone = std::move(receiver); }
  // The block above took over the receiver and destroyed it, so the sender is still set but nobody
  // can take the update. This message differs from the one for a missing sender.
  EXPECT_EQ(update_shortcuts(state, "Ctrl+Alt+S", "Ctrl+Alt+W").error(), "Shortcut service is not available.");
}

namespace {

/// A display where some combinations are held by other applications.
class FakeHotkeys final : public platform::GlobalHotkeys {
 public:
  // Held through a shared pointer because the listener owns the fake itself; the test can still
  // change and inspect the display after handing it over.
  struct Shared {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> taken;  // combination -> holder
    std::map<int, std::pair<std::uint32_t, std::uint32_t>> registered;
    std::vector<std::string> calls;
    std::deque<int> presses;
    std::uint64_t foreground = 0;
  };
  explicit FakeHotkeys(std::shared_ptr<Shared> shared) : s(std::move(shared)) {}

  // The attempt is logged even when it fails. A combination already registered here is refused
  // under any id, its own included, so the listener must unregister before it registers again.
  bool register_hotkey(int id, std::uint32_t modifiers, std::uint32_t key) override {
    s->calls.push_back("register " + std::to_string(id));
    const auto combination = std::pair{modifiers, key};
    if (s->taken.contains(combination)) return false;
    for (const auto& [other, held] : s->registered) {
      if (held == combination) return false;
    }
    s->registered[id] = combination;
    return true;
  }
  void unregister_hotkey(int id) override {
    s->calls.push_back("unregister " + std::to_string(id));
    s->registered.erase(id);
  }
  // Empties the queue, so a press is handed out once, in the order it was made.
  std::vector<int> take_presses() override {
    std::vector<int> out(s->presses.begin(), s->presses.end());
    s->presses.clear();
    return out;
  }
  // Returns at once, so a pass never sleeps in the tests.
  void wait(std::chrono::milliseconds) override {}
  std::uint64_t foreground_window() override { return s->foreground; }

  std::shared_ptr<Shared> s;
};

struct ListenerFixture {
  SelectAndReadState state;
  std::shared_ptr<FakeHotkeys::Shared> display = std::make_shared<FakeHotkeys::Shared>();
  std::vector<std::string> events;
  // Optional because it can only be built once the channel exists. Declared last, it is destroyed
  // before the event list that its callback writes to.
  std::optional<HotkeyListener> listener;

  ListenerFixture() {
    auto [sender, receiver] = make_shortcut_channel();
    state.shortcut_sender->value = sender;
    listener.emplace(std::move(receiver), std::make_unique<FakeHotkeys>(display), state.read_enabled,
                     state.hotkey_status, [this](const std::string& event, const OrderedJson& payload) {
                       // The payload is kept as JSON text, so a string shows in quotes and a
                       // missing payload as null.
                       events.push_back(event + " " + payload.dump());
                     });
  }
  // Hands over the events and leaves the list empty, so a check sees only what came since the last
  // call.
  std::vector<std::string> take_events() { return std::exchange(events, {}); }
  std::string status() { return to_json(read_hotkey_status(state)).dump(); }
};

// Ctrl+Alt+S for reading and Ctrl+Alt+W for stopping are what the listener registers on its first
// pass, before any update is sent.
constexpr std::pair<std::uint32_t, std::uint32_t> kCtrlAltS{0x4003, 'S'};
constexpr std::pair<std::uint32_t, std::uint32_t> kCtrlAltW{0x4003, 'W'};

}  // namespace

TEST(HotkeyListener, RegistersOncePerChangeAndReportsTakenShortcuts) {
  ListenerFixture f;
  EXPECT_EQ(f.status(), R"({"read_registered":false,"stop_registered":false,"error":null})");
  f.display->taken[kCtrlAltW] = "another application";
  // The two shortcuts are registered independently: reading works although stopping is refused,
  // and the error names only the refused one.
  f.listener->pass();
  EXPECT_EQ(f.status(),
            R"({"read_registered":true,"stop_registered":false,"error":"Ctrl+Alt+W is already registered by another application."})");
  EXPECT_EQ(f.take_events(),
            (std::vector<std::string>{
                R"(quenari://select-read-shortcut-status {"read_registered":true,"stop_registered":false,"error":"Ctrl+Alt+W is already registered by another application."})",
                R"(quenari://select-read-error "Ctrl+Alt+W is already registered by another application.")"}));
  // The other application lets go: nothing is tried again until the shortcuts are sent again.
  f.display->taken.clear();
  f.listener->pass();
  // Still the two calls of the first pass: 20305 for reading, 20306 for stopping.
  EXPECT_EQ(f.display->calls, (std::vector<std::string>{"register 20305", "register 20306"}));
  EXPECT_TRUE(f.take_events().empty());

  // Sending the same pair again re-registers; both taken gives the joint message.
  f.display->taken = {{kCtrlAltS, "x"}, {kCtrlAltW, "y"}};
  ASSERT_TRUE(update_shortcuts(f.state, "Ctrl+Alt+S", "Ctrl+Alt+W"));
  f.display->calls.clear();
  f.listener->pass();
  // Only 20305 is unregistered, because 20306 was refused earlier and so was never held.
  EXPECT_EQ(f.display->calls, (std::vector<std::string>{"unregister 20305", "register 20305", "register 20306"}));
  EXPECT_EQ(f.take_events(),
            (std::vector<std::string>{
                R"(quenari://select-read-shortcut-status {"read_registered":false,"stop_registered":false,"error":"Ctrl+Alt+S and Ctrl+Alt+W are already registered by another application."})",
                R"(quenari://select-read-error "Ctrl+Alt+S and Ctrl+Alt+W are already registered by another application.")"}));

  // A pass that succeeds tells the interface too, so a conflict it shows can go.
  f.display->taken.clear();
  ASSERT_TRUE(update_shortcuts(f.state, "Ctrl+Alt+S", "Ctrl+Alt+W"));
  f.listener->pass();
  EXPECT_EQ(f.status(), R"({"read_registered":true,"stop_registered":true,"error":null})");
  EXPECT_EQ(f.take_events(),
            (std::vector<std::string>{
                R"(quenari://select-read-shortcut-status {"read_registered":true,"stop_registered":true,"error":null})"}));
}

TEST(HotkeyListener, SwapsShortcutsAndRegistersOnlyTheLastWaitingChange) {
  ListenerFixture f;
  // Registers the default pair, so there is something to swap.
  f.listener->pass();
  // This pair is overtaken while it waits. Had the listener handled both updates, the log would
  // hold a second round of register calls.
  ASSERT_TRUE(update_shortcuts(f.state, "Ctrl+Shift+1", "Ctrl+Shift+2"));
  ASSERT_TRUE(update_shortcuts(f.state, "Ctrl+Alt+W", "Ctrl+Alt+S"));
  f.display->calls.clear();
  f.listener->pass();
  // Both old registrations go before either new one, so the swap finds both free.
  EXPECT_EQ(f.display->calls, (std::vector<std::string>{"unregister 20305", "unregister 20306", "register 20305",
                                                        "register 20306"}));
  // Each id now holds the other's former combination.
  EXPECT_EQ(f.display->registered.at(kReadHotkeyId), kCtrlAltW);
  EXPECT_EQ(f.display->registered.at(kStopHotkeyId), kCtrlAltS);
  EXPECT_EQ(f.status(), R"({"read_registered":true,"stop_registered":true,"error":null})");
}

TEST(HotkeyListener, PressesBecomeEventsWhileReadingIsEnabled) {
  ListenerFixture f;
  f.listener->pass();
  f.take_events();  // the registration's outcome
  // 0x2a00007 is 44040199 in decimal, the number expected in the read event, which carries the
  // window that was in front.
  f.display->foreground = 0x2a00007;
  f.display->presses = {kReadHotkeyId, kStopHotkeyId};
  f.listener->pass();
  EXPECT_EQ(f.take_events(),
            (std::vector<std::string>{"quenari://read-selection 44040199", "quenari://stop-selection-read null"}));

  // Returns the setting now in force, not the previous one.
  EXPECT_FALSE(set_select_and_read_enabled(f.state, false));
  f.display->foreground = 0;
  f.display->presses = {kReadHotkeyId, kStopHotkeyId};
  f.listener->pass();
  // With reading disabled the read press is dropped, but stopping still gets through, so speech
  // already under way can be ended.
  EXPECT_EQ(f.take_events(), (std::vector<std::string>{"quenari://stop-selection-read null"}));
  EXPECT_EQ(f.display->registered.size(), 2u) << "disabling keeps the shortcuts registered";

  EXPECT_TRUE(set_select_and_read_enabled(f.state, true));
  f.display->presses = {kReadHotkeyId};
  f.listener->pass();
  // One event only: the press dropped while reading was disabled is not replayed. A front window
  // of 0 is passed on as it is.
  EXPECT_EQ(f.take_events(), (std::vector<std::string>{"quenari://read-selection 0"}));
}
