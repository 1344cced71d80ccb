// Select & Read's commands: capturing the selection, the shortcuts and
// their status, the tray texts, and the overlay's status and position.

#include <thread>

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "app/tray.hpp"
#include "app/windows.hpp"
#include "platform/selection_capture.hpp"
#include "select_read/capture.hpp"
#include "select_read/notch_state.hpp"
#include "select_read/select_and_read_state.hpp"

namespace quenari::app {

namespace {

using platform::arg;
using platform::NoArgs;
using select_read::SelectAndReadState;
using select_read::SelectReadNotchState;

// fields() pairs the argument name the interface sends with the member that receives it, so the
// string "sourceWindow" is the contract with callers, not the member's name.
struct CaptureArgs {
  std::optional<std::uint64_t> source_window;
  static constexpr auto fields() { return std::tuple{arg("sourceWindow", &CaptureArgs::source_window)}; }
};

// The static is built on the first call and then shared, so the returned reference stays valid
// between captures. C++ guards that first construction, which matters because captures run on pool
// threads. steady_clock never goes backwards, so a change of the system time cannot distort a
// measured wait.
const select_read::CaptureServices& desktop_capture() {
  static const select_read::CaptureServices services{
      platform::open_capture_display,
      platform::accessible_selection_text,
      [] { return std::chrono::steady_clock::now(); },
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
  };
  return services;
}

struct ShortcutsArgs {
  std::string read_shortcut;
  std::string stop_shortcut;
  static constexpr auto fields() {
    return std::tuple{arg("readShortcut", &ShortcutsArgs::read_shortcut),
                      arg("stopShortcut", &ShortcutsArgs::stop_shortcut)};
  }
};

// The three optional members keep "not given" apart from zero or an empty text, and go to
// notch_status_from in that form.
struct NotchStatusArgs {
  std::string phase;
  std::optional<std::string> label;
  std::optional<double> progress;
  std::optional<std::uint64_t> queue_count;
  static constexpr auto fields() {
    return std::tuple{arg("phase", &NotchStatusArgs::phase), arg("label", &NotchStatusArgs::label),
                      arg("progress", &NotchStatusArgs::progress), arg("queueCount", &NotchStatusArgs::queue_count)};
  }
};

struct MoveNotchArgs {
  std::int32_t x = 0;
  bool persist = false;
  static constexpr auto fields() {
    return std::tuple{arg("x", &MoveNotchArgs::x), arg("persist", &MoveNotchArgs::persist)};
  }
};

}  // namespace

void register_select_read_commands(CommandTable& table, const DataRootFn& data_root) {
  // Runs on the blocking pool because the pause service sleeps on the calling thread; under
  // at_once such a sleep would hold up the event loop.
  table.blocking_task("capture_selected_text", [](const CaptureArgs& args) -> CommandOutcome {
    auto text = select_read::capture_selection(args.source_window, desktop_capture());
    if (!text) return fail(text.error());
    return OrderedJson(std::move(*text));
  });
  table.at_once("set_select_and_read_enabled", [](const EnabledArgs& args, SelectAndReadState& state) -> CommandOutcome {
    return OrderedJson(select_read::set_select_and_read_enabled(state, args.enabled));
  });
  table.at_once("set_select_and_read_shortcuts",
                [](const ShortcutsArgs& args, SelectAndReadState& state) -> CommandOutcome {
                  // Both shortcuts are handed over in one call. Success carries no value, so the
                  // answer is null; the hotkey status is read separately through
                  // select_and_read_hotkey_status.
                  if (auto queued = select_read::update_shortcuts(state, args.read_shortcut, args.stop_shortcut);
                      !queued) {
                    return fail(queued.error());
                  }
                  return OrderedJson(nullptr);
                });
  table.at_once("select_and_read_hotkey_status", [](NoArgs, SelectAndReadState& state) -> CommandOutcome {
    return select_read::to_json(select_read::read_hotkey_status(state));
  });
  table.at_once("update_select_and_read_tray", [](const SelectReadTrayTexts& texts, TrayMenuState& tray) -> CommandOutcome {
    if (auto applied = apply_select_and_read_tray(tray, texts); !applied) return fail(applied.error().message());
    return OrderedJson(nullptr);
  });

  table.at_once("set_select_read_notch",
                [](const NotchStatusArgs& args, SelectReadNotchState& notch, platform::App& app) -> CommandOutcome {
                  // The store, the event and the answer below all use this one status rather than
                  // the raw arguments, so the overlay and the caller get the same values.
                  const auto status = select_read::notch_status_from(args.phase, args.label, args.progress,
                                                                     args.queue_count);
                  // Stored before the window check, so the status is kept even with no overlay
                  // window and get_select_read_notch can still return it.
                  notch.set_notch_status(status);
                  if (app.has_window(kNotchWindow)) {
                    app.emit_to(kNotchWindow, select_read::kNotchStatusEvent, select_read::to_json(status));
                    if (status.phase == "hidden") {
                      (void)app.hide_window(kNotchWindow);
                    } else {
                      AppOverlayWindow overlay(app, kNotchWindow);
                      // Placing comes before showing; the other way round the overlay could appear
                      // briefly at its former position.
                      notch.place(overlay);
                      (void)app.show_window(kNotchWindow);
                    }
                  }
                  return select_read::to_json(status);
                });
  table.at_once("get_select_read_notch", [](NoArgs, SelectReadNotchState& notch) -> CommandOutcome {
    return select_read::to_json(notch.notch_status());
  });
  // data_root is captured by copy, since the table keeps this body after the registration call and
  // its reference parameter have ended.
  table.at_once("move_select_read_notch", [data_root](const MoveNotchArgs& args, SelectReadNotchState& notch,
                                                      platform::App& app) -> CommandOutcome {
    // Stays empty when there is no overlay window; move_notch then gets a null pointer but still
    // receives x and persist. The pointer refers to this local, so it is good only during the
    // call.
    std::optional<AppOverlayWindow> overlay;
    if (app.has_window(kNotchWindow)) overlay.emplace(app, kNotchWindow);
    auto applied = select_read::move_notch(notch, overlay ? &*overlay : nullptr, args.x, args.persist, data_root);
    if (!applied) return fail(applied.error().message());
    return OrderedJson(*applied);
  });
  table.at_once("cancel_select_read_notch",
                [](NoArgs, SelectReadNotchState& notch, platform::App& app) -> CommandOutcome {
                  const select_read::NotchStatus hidden = select_read::hidden_notch_status();
                  notch.set_notch_status(hidden);
                  if (app.has_window(kNotchWindow)) {
                    app.emit_to(kNotchWindow, select_read::kNotchStatusEvent, select_read::to_json(hidden));
                    (void)app.hide_window(kNotchWindow);
                  }
                  // Sent outside the window check, so it goes out even when no overlay exists.
                  // This body stops no reading itself: it leaves that to whoever listens for the
                  // event.
                  app.emit("quenari://stop-selection-read");
                  return select_read::to_json(hidden);
                });
}

}  // namespace quenari::app
