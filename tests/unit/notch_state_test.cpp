/*
 * Checks how the overlay's place on the top edge is loaded, calculated, moved and saved, and how
 * its status is built and written as JSON. The place is kept as a fraction of the free width,
 * which is the monitor's width less the window's. notch_offset turns that fraction into pixels for
 * place, and move_notch goes the other way, from a requested x to a fraction it can save.
 * FakeOverlay takes the window's part, so failures and moves can be tested without a display.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "select_read/notch_state.hpp"
#include "test_support.hpp"

using namespace quenari::select_read;

TEST(NotchPosition, LoadRule) {
  quenari::test::TempDir tmp;
  const auto file = tmp.path() / kNotchPositionFile;
  const std::vector<std::pair<std::string, double>> cases{
      {R"({"horizontal":0.25})", 0.25},
      {"  {\"horizontal\": 2.0}\n", 2.0},
      {R"({"horizontal":-1})", -1.0},
      {R"({"horizontal":1})", 1.0},
      {R"({"horizontal":0.2,"other":true})", 0.2},
      {R"({"horizontal":null})", 0.5},
      {R"({"horizontal":"0.3"})", 0.5},
      {R"({"other":0.3})", 0.5},
      {R"({"horizontal":0.1,"horizontal":0.2})", 0.5},
      {R"({"horizontal":0.3} trailing)", 0.5},
      {R"({"horizontal":1e999})", 0.5},
      {R"([0.3])", 0.5},
      {"not json", 0.5},
      {"", 0.5},
  };
  for (const auto& [text, expected] : cases) {
    quenari::test::write_text(file, text);
    EXPECT_EQ(load_notch_position(file), expected) << text;
  }
  std::filesystem::remove(file);
  EXPECT_EQ(load_notch_position(file), 0.5);
}

TEST(NotchPosition, WrittenForm) {
  EXPECT_EQ(notch_position_text(0.5), R"({"horizontal":0.5})");
  // The size shows that no line break follows the closing brace.
  EXPECT_EQ(notch_position_text(0.5).size(), 18u);
  EXPECT_EQ(notch_position_text(1.0), R"({"horizontal":1.0})");
  EXPECT_EQ(notch_position_text(0.1), R"({"horizontal":0.1})");
}

// The fraction is held to 0 to 1 before it is multiplied: 1920 - 398 leaves 1522 free pixels, so
// 0.5 gives 761 and 2.0 gives 1522. NaN gives 0.
TEST(NotchPlacement, OffsetAlongTheTopEdge) {
  struct Case {
    std::int32_t free_width;
    double horizontal;
    std::int32_t offset;
  };
  const std::vector<Case> cases{
      {1522, 0.5, 761},  // 1920-wide monitor, 398-wide overlay
      {101, 0.5, 51},    // 50.5 rounds away from zero
      {1522, 2.0, 1522}, // clamped flush right
      {1522, -3.0, 0},
      {0, 0.7, 0},
      {1000, std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notch_offset(c.free_width, c.horizontal), c.offset) << c.free_width << " " << c.horizontal;
  }
}

TEST(NotchStatusJson, CompactWithKeysInOrder) {
  // The dumped text is compared, not the parsed values, so the order of the keys and the "0.0" of
  // a whole number count too.
  EXPECT_EQ(to_json(hidden_notch_status()).dump(), R"({"phase":"hidden","label":"","progress":0.0,"queueCount":0})");
  NotchStatus playing{"playing", "Kokoro", 0.25, 3};
  EXPECT_EQ(to_json(playing).dump(), R"({"phase":"playing","label":"Kokoro","progress":0.25,"queueCount":3})");
}

namespace {

/// A window that records where it was asked to go.
class FakeOverlay final : public OverlayWindow {
 public:
  std::optional<quenari::platform::Monitor> monitor;
  quenari::Result<quenari::platform::PhysicalSize> size = quenari::platform::PhysicalSize{398, 94};
  quenari::platform::PhysicalPosition position{0, 0};
  int moves = 0;

  std::optional<quenari::platform::Monitor> primary_monitor() const override { return monitor; }
  quenari::Result<quenari::platform::PhysicalSize> outer_size() const override { return size; }
  quenari::Result<quenari::platform::PhysicalPosition> outer_position() const override { return position; }
  quenari::Status set_position(quenari::platform::PhysicalPosition to) override {
    position = to;
    ++moves;
    return {};
  }
};

}  // namespace

// The monitor starts at x 1920, so its origin must be added to the offset: 1920 + 761 when
// centred.
TEST(NotchPlacement, MovesTheOverlayToItsPlaceOnThePrimaryMonitor) {
  const quenari::platform::Monitor right_monitor{"right", {1920, 0}, {1920, 1080}, 1.0};
  struct Case {
    const char* name;
    std::optional<quenari::platform::Monitor> monitor;
    bool size_known;
    double horizontal;
    quenari::platform::PhysicalPosition expected;
    int moves;
  };
  const std::vector<Case> cases{
      {"centred on a second monitor", right_monitor, true, 0.5, {1920 + 761, 0}, 1},
      {"flush left", right_monitor, true, 0.0, {1920, 0}, 1},
      {"unknown width uses the fallback", right_monitor, false, 1.0, {1920 + 1920 - kNotchFallbackWidth, 0}, 1},
      {"no monitor: nothing moves", std::nullopt, true, 0.5, {0, 0}, 0},
  };
  for (const auto& c : cases) {
    FakeOverlay window;
    window.monitor = c.monitor;
    // A window whose size cannot be read is still placed, with kNotchFallbackWidth as its width.
    if (!c.size_known) window.size = quenari::fail("not realized");
    SelectReadNotchState state(c.horizontal, hidden_notch_status());
    state.place(window);
    EXPECT_EQ(window.position.x, c.expected.x) << c.name;
    EXPECT_EQ(window.position.y, c.expected.y) << c.name;
    EXPECT_EQ(window.moves, c.moves) << c.name;
    // Already in place: no second move.
    state.place(window);
    EXPECT_EQ(window.moves, c.moves) << c.name;
  }
}

TEST(NotchStatus, PushedStatusDefaultsAndClamps) {
  // Progress is clamped to 0 to 1, and a missing label, progress or count becomes empty or zero.
  // The phase is not checked against known words or changed in case: "Hidden" stays as sent.
  EXPECT_EQ(notch_status_from("playing", std::nullopt, 1.7, 2), (NotchStatus{"playing", "", 1.0, 2}));
  EXPECT_EQ(notch_status_from("error", "Model Unavailable", -0.2, std::nullopt),
            (NotchStatus{"error", "Model Unavailable", 0.0, 0}));
  EXPECT_EQ(notch_status_from("Hidden", std::nullopt, std::nullopt, std::nullopt), (NotchStatus{"Hidden", "", 0.0, 0}));
  // What the page sends is kept only as far as the overlay can show it.
  const std::string huge(10'000'000, 'x');
  // A cut text holds the full limit and then an ellipsis, so it ends up one character over the
  // limit. The label below, exactly at the limit, is left alone.
  EXPECT_EQ(notch_status_from(huge, huge, 0.5, 1),
            (NotchStatus{std::string(kMaxNotchPhase, 'x') + "\u2026", std::string(kMaxNotchLabel, 'x') + "\u2026", 0.5, 1}));
  const std::string label(kMaxNotchLabel, 'y');
  EXPECT_EQ(notch_status_from("loading", label, std::nullopt, std::nullopt).label, label);
}

TEST(NotchMove, HeldWithinTheTopEdgeAndSavedWhenAsked) {
  quenari::test::TempDir tmp;
  const auto file = tmp.path() / kNotchPositionFile;
  const quenari::DataRootFn root = [&]() -> quenari::Result<std::filesystem::path> { return tmp.path(); };
  const quenari::platform::Monitor right_monitor{"right", {1920, 0}, {1920, 1080}, 1.0};
  struct Case {
    const char* name;
    int window_width;
    std::int32_t x;
    std::int32_t applied;
    double horizontal;
  };
  // A requested x is first held within the monitor, then turned into a fraction: (2681 - 1920) /
  // 1522 is 0.5. With no free width there is nothing to divide by, so the window goes to the left
  // edge and the fraction becomes 0.5.
  const std::vector<Case> cases{
      {"inside", 398, 1920 + 761, 1920 + 761, 0.5},
      {"far left", 398, -100000, 1920, 0.0},
      {"far right", 398, 100000, 1920 + 1522, 1.0},
      {"as wide as the monitor", 1920, 3000, 1920, 0.5},
      {"wider than the monitor", 2500, 0, 1920, 0.5},
  };
  for (const auto& c : cases) {
    FakeOverlay window;
    window.monitor = right_monitor;
    window.size = quenari::platform::PhysicalSize{c.window_width, 94};
    // Starting at 0.3, which no case expects, shows that the fraction was really set by the move.
    SelectReadNotchState state(0.3, hidden_notch_status());
    EXPECT_EQ(move_notch(state, &window, c.x, false, root).value_or(-1), c.applied) << c.name;
    EXPECT_EQ(window.position.x, c.applied) << c.name;
    EXPECT_EQ(window.position.y, 0) << c.name;
    EXPECT_EQ(state.horizontal(), c.horizontal) << c.name;
    EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
    ASSERT_TRUE(move_notch(state, &window, c.x, true, root)) << c.name;
    EXPECT_EQ(load_notch_position(file), c.horizontal) << c.name;
    // The next case expects no file after its unsaved move, so this one must go.
    std::filesystem::remove(file);
  }
}

// A missing window is reported first, then a missing display, then an unknown size. Unlike place,
// move_notch has no fallback width, and these failures leave the window where it is.
TEST(NotchMove, FailuresInTheOrderTheyAreChecked) {
  quenari::test::TempDir tmp;
  const quenari::DataRootFn root = [&]() -> quenari::Result<std::filesystem::path> { return tmp.path(); };
  const quenari::DataRootFn no_root = []() -> quenari::Result<std::filesystem::path> {
    return quenari::fail(quenari::Error("cause").context("failed to create Quenari app data directory"));
  };
  SelectReadNotchState state(0.5, hidden_notch_status());
  EXPECT_EQ(move_notch(state, nullptr, 10, true, root).error().message(), "Select & Read overlay is unavailable.");

  FakeOverlay window;
  EXPECT_EQ(move_notch(state, &window, 10, true, root).error().message(), "No display is available.");
  window.monitor = quenari::platform::Monitor{"m", {0, 0}, {1920, 1080}, 1.0};
  window.size = quenari::fail("the window is not on screen");
  EXPECT_EQ(move_notch(state, &window, 10, true, root).error().message(), "the window is not on screen");
  EXPECT_EQ(window.moves, 0);

  // The move and the new position stand even when saving them fails.
  window.size = quenari::platform::PhysicalSize{398, 94};
  // Saving comes last, so its failure is returned after the window and the state have changed. The
  // window was already at 0, yet one move is counted: move_notch does not skip it as place does.
  EXPECT_EQ(move_notch(state, &window, 0, true, no_root).error().message(),
            "failed to create Quenari app data directory");
  EXPECT_EQ(window.moves, 1);
  EXPECT_EQ(state.horizontal(), 0.0);
  // A folder with the file's name makes the write fail although the data root is available.
  std::filesystem::create_directory(tmp.path() / kNotchPositionFile);
  EXPECT_FALSE(move_notch(state, &window, 0, true, root));
}
