/*
 * Builds the tray menu, turns clicks into actions and keeps the changing entries up to date. A
 * click arrives as an entry id, which handle_tray_menu_event maps to calls on TrayActions; most of
 * these emit an event for the interface to carry out. Ids tie the parts together: the same strings
 * name the menu entries, select the click's branch and look up the handles stored in
 * TrayMenuState. Quitting from the menu or elsewhere takes the same branch, which announces the
 * shutdown and then starts the task that stops the engine and exits.
 */
#include "app/tray.hpp"

#include <charconv>
#include <cstdio>

#include "app/app_context.hpp"
#include "app/windows.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"

namespace quenari::app {

namespace {

using Entry = platform::TrayMenuEntry;
using Kind = platform::TrayMenuEntry::Kind;

// Shared by the menu entry and the handle lookup in build_tray. It does not begin with "speed-",
// so the click handler does not take it for a speed choice.
constexpr const char* kSpeedSubmenuId = "reading-speed";

Entry item(std::string id, std::string label, bool enabled = true) {
  return Entry{Kind::Item, std::move(id), std::move(label), enabled, false, {}};
}
Entry separator() { return Entry{Kind::Separator, {}, {}, true, false, {}}; }

// Expects an id that starts with "speed-"; one shorter than six characters would make substr
// throw. The whole remainder has to be a number: "speed-1.25" gives 1.25, while "speed-1.25x"
// gives nothing because parsing stops before the end. from_chars ignores the locale, so the point
// is always the decimal separator.
std::optional<double> parse_speed(const std::string& id) {
  const std::string number = id.substr(6);  // after "speed-"
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size() || number.empty()) return std::nullopt;
  return value;
}

/// The application as the tray's clicks see it.
class AppTrayActions final : public TrayActions {
 public:
  explicit AppTrayActions(platform::App& app) : app_(app) {}
  void show_main_window() override { app::show_main_window(app_); }
  void hide_main_window() override {
    // Checks that the window exists first, so hiding is a no-op without one.
    if (app_.has_window(kMainWindow)) (void)app_.hide_window(kMainWindow);
  }
  void emit(const std::string& event, const Json& payload) override { app_.emit(event, payload); }
  // Empty in two cases: the tray state is not registered, or the check mark cannot be read.
  std::optional<bool> select_read_checked() override {
    auto state = app_.state().try_get<TrayMenuState>();
    if (!state) return std::nullopt;
    auto checked = state->select_read_toggle.is_checked();
    return checked ? std::optional<bool>(*checked) : std::nullopt;
  }
  // Returns at once; stopping the engine runs as a task. The task shares ownership of the backend
  // and captures the application's address, not this object, which may be a local that is gone by
  // the time the task ends.
  void start_quit() override {
    auto backend = app_.state().get_shared<engine::BackendState>();
    platform::App* app = &app_;
    task_runtime().spawn(shutdown_and_exit(backend, engine::EngineTiming{}, [app](int code) { app->exit(code); }));
  }

 private:
  platform::App& app_;
};

}  // namespace

std::vector<Entry> tray_menu_entries() {
  std::vector<Entry> speeds;
  // Each string serves as both id suffix and label, so "0.90" yields the id "speed-0.90" and the
  // label "0.90x", and parse_speed later reads 0.9 from the id.
  for (const char* speed : {"0.75", "0.90", "1.00", "1.10", "1.25", "1.50", "2.00"}) {
    speeds.push_back(item(std::string("speed-") + speed, std::string(speed) + "x"));
  }
  // The disabled entries are headings or status lines; their "loading..." and "starting..." texts
  // stand until apply_select_and_read_tray replaces them. An enabled entry given a new id here
  // also needs a branch in handle_tray_menu_event, which ignores ids it does not know.
  return {
      item("select-read-heading", "SELECT & READ", false),
      Entry{Kind::Check, "toggle-select-read", "Enabled", true, true, {}},
      item("current-model", "Model: loading...", false),
      item("current-voice", "Voice: loading...", false),
      item("current-language", "Language: loading...", false),
      Entry{Kind::Submenu, kSpeedSubmenuId, "Reading Speed", true, false, std::move(speeds)},
      item("read-selection", "Read Selected Text    Ctrl+Alt+S"),
      item("stop-reading", "Stop Reading    Ctrl+Alt+W"),
      separator(),
      item("show", "Open Quenari"),
      item("hide", "Hide Quenari"),
      item("select-read-page", "Select & Read Settings"),
      item("manage-models", "Manage Models"),
      item("settings", "Open Settings"),
      separator(),
      item("runtime-summary", "Runtime: starting...", false),
      item("clear-memory", "Clear Model Memory"),
      separator(),
      item("quit", "Quit Quenari"),
  };
}

void handle_tray_menu_event(TrayActions& actions, const std::string& id) {
  if (id == "show") {
    actions.show_main_window();
  } else if (id == "hide") {
    actions.hide_main_window();
  } else if (id == "settings") {
    // The window is brought up before the event goes out, here and in the next two branches, so
    // the page opens in a window the user can see.
    actions.show_main_window();
    actions.emit("quenari://open-settings", nullptr);
  } else if (id == "manage-models") {
    actions.show_main_window();
    actions.emit("quenari://open-models", nullptr);
  } else if (id == "select-read-page") {
    actions.show_main_window();
    actions.emit("quenari://navigate", "select-read");
  } else if (id == "read-selection") {
    actions.emit("quenari://read-selection", nullptr);
  } else if (id == "stop-reading") {
    actions.emit("quenari://stop-selection-read", nullptr);
  } else if (id == "clear-memory") {
    actions.emit("quenari://clear-model-memory", nullptr);
  } else if (id == "toggle-select-read") {
    // The payload is the state after the click; if the check mark cannot be read, the feature is
    // reported as enabled.
    actions.emit("quenari://select-read-enabled", actions.select_read_checked().value_or(true));
  } else if (id.starts_with("speed-")) {
    if (auto speed = parse_speed(id)) actions.emit("quenari://select-read-speed", *speed);
  } else if (id == "quit") {
    // Sent before the engine starts to stop, so the interface can put up its shutdown overlay in
    // the meantime.
    actions.emit("quenari://shutdown-started", nullptr);
    actions.start_quit();
  }
}

Status apply_select_and_read_tray(TrayMenuState& tray, const SelectReadTrayTexts& texts) {
  // The first snprintf only measures and the second writes. For 1.25 the text is 20 characters, so
  // the string gets size 20 and the call is given 21, the extra one being the terminator that
  // std::string already keeps at its end.
  std::string speed(static_cast<size_t>(std::snprintf(nullptr, 0, "Reading Speed: %.2fx", texts.speed)), '\0');
  std::snprintf(speed.data(), speed.size() + 1, "Reading Speed: %.2fx", texts.speed);
  // The texts come from the page and the menu is built on the event-loop thread: each is cut to a line's length.
  const auto shown = [](const std::string& text) { return text::quoted_prefix(text, kMaxTrayText); };
  const std::pair<platform::TrayItem*, std::string> lines[] = {
      {&tray.model_item, "Model: " + shown(texts.model)},
      {&tray.voice_item, "Voice: " + shown(texts.voice)},
      {&tray.language_item, "Language: " + shown(texts.language)},
      {&tray.speed_submenu, speed},
      {&tray.runtime_item, shown(texts.runtime)},
      {&tray.read_selection_item, "Read Selected Text    " + shown(texts.read_shortcut)},
      {&tray.stop_reading_item, "Stop Reading    " + shown(texts.stop_shortcut)},
  };
  // Nothing is rolled back on a failure: entries changed before it keep their new state.
  if (auto checked = tray.select_read_toggle.set_checked(texts.enabled); !checked) return checked;
  for (const auto& [item, text] : lines) {
    if (auto set = item->set_text(text); !set) return set;
  }
  return {};
}

// The local actions object may go out of scope while the quit task is still running, since the
// task does not refer to it.
void quit_application(platform::App& app) {
  AppTrayActions actions(app);
  handle_tray_menu_event(actions, "quit");
}

Status build_tray(platform::App& app) {
  platform::TrayOptions options{"quenari-tray", kProductName, tray_menu_entries(), "show"};
  auto handles = app.create_tray(options, [](platform::App& app, const std::string& id) {
    AppTrayActions actions(app);
    handle_tray_menu_event(actions, id);
  });
  if (!handles) return fail(handles.error());
  auto& h = *handles;
  // The handles are matched to TrayMenuState by position. All members have one type, so a swapped
  // pair would still compile and write texts to the wrong entries; keep this order equal to the
  // struct's.
  app.state().manage(std::make_shared<TrayMenuState>(TrayMenuState{
      h["toggle-select-read"], h["current-model"], h["current-voice"], h["current-language"], h[kSpeedSubmenuId],
      h["runtime-summary"], h["read-selection"], h["stop-reading"]}));
  return {};
}

// The parameters are taken by value because the coroutine outlives the call that creates it: its
// frame keeps the backend alive until the stop has finished.
asio::awaitable<void> shutdown_and_exit(std::shared_ptr<engine::BackendState> backend, engine::EngineTiming timing,
                                        std::function<void(int)> exit) {
  // exit is called only after the stop completes, so the event loop keeps running until then.
  co_await engine::stop_python_backend(*backend, timing);
  exit(0);
}

}  // namespace quenari::app
