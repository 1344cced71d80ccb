// The program's command table: every command whose body exists, with its
// arguments decoded by name and its host-supplied values taken from the
// state registry.

#include <filesystem>

#include "app/app_context.hpp"
#include "app/data_root.hpp"
#include "app/dispatcher.hpp"
#include "app/history_store.hpp"
#include "app/launch_settings.hpp"
#include "app/login_items.hpp"
#include "select_read/notch_state.hpp"
#include "select_read/select_and_read_state.hpp"

namespace quenari::app {
namespace fs = std::filesystem;

namespace {

/// The data root, or the refusal carrying its message.
Result<fs::path> data_root() {
  auto root = resolve_data_root();
  if (!root) return fail(root.error().message());
  return root;
}

LoginItems& login_items() {
  static AutostartEntry entry(autostart_file());
  return entry;
}

template <class T>
CommandOutcome as_json(const Result<T>& result) {
  if (!result) return fail(result.error().message());
  return to_json(*result);
}

void register_launch_commands(CommandTable& table) {
  table.at_once("get_launch_settings", [](const CommandCall&) -> CommandOutcome {
    auto root = data_root();
    if (!root) return fail(root.error());
    return as_json(get_launch_settings(*root, login_items()));
  });
  table.at_once("set_launch_window_mode", [](const CommandCall& call) -> CommandOutcome {
    auto start_with_window = call.args.required<bool>("startWithWindow");
    if (!start_with_window) return fail(start_with_window.error());
    auto root = data_root();
    if (!root) return fail(root.error());
    return as_json(set_launch_window_mode(*root, login_items(), *start_with_window));
  });
  table.at_once("set_launch_at_login", [](const CommandCall& call) -> CommandOutcome {
    auto enabled = call.args.required<bool>("enabled");
    if (!enabled) return fail(enabled.error());
    auto root = data_root();
    if (!root) return fail(root.error());
    return as_json(set_launch_at_login(*root, login_items(), *enabled, current_program));
  });
  table.at_once("dev_runtime_settings",
                [](const CommandCall&) -> CommandOutcome { return to_json(dev_runtime_settings()); });
  table.at_once("set_dev_force_cpu", [](const CommandCall& call) -> CommandOutcome {
    auto enabled = call.args.required<bool>("enabled");
    if (!enabled) return fail(enabled.error());
    auto root = data_root();
    if (!root) return fail(root.error());
    return as_json(set_dev_force_cpu(*root, *enabled));
  });
}

void register_history_commands(CommandTable& table) {
  table.blocking_task("load_history_archive", [](const CommandCall&) -> CommandOutcome {
    auto path = history_archive_path();
    if (!path) return fail(path.error().message());
    auto text = load_history_archive(*path);
    if (!text) return fail(text.error().message());
    return OrderedJson(*text);
  });
  table.blocking_task("save_history_archive", [](const CommandCall& call) -> CommandOutcome {
    auto entries = call.args.required<std::string>("entries");
    if (!entries) return fail(entries.error());
    auto path = history_archive_path();
    if (!path) return fail(path.error().message());
    if (auto saved = save_history_archive(*path, *entries); !saved) return fail(saved.error().message());
    return OrderedJson(nullptr);
  });
}

void register_select_read_commands(CommandTable& table) {
  table.at_once("set_select_and_read_enabled", [](const CommandCall& call) -> CommandOutcome {
    auto enabled = call.args.required<bool>("enabled");
    if (!enabled) return fail(enabled.error());
    auto& state = call.app->state().get<select_read::SelectAndReadState>();
    return OrderedJson(select_read::set_select_and_read_enabled(state, *enabled));
  });
  table.at_once("cancel_select_read_notch", [](const CommandCall& call) -> CommandOutcome {
    const select_read::NotchStatus hidden = select_read::hidden_notch_status();
    call.app->state().get<select_read::SelectReadNotchState>().set_notch_status(hidden);
    if (call.app->has_window(kNotchWindow)) (void)call.app->hide_window(kNotchWindow);
    call.app->emit("quenari://stop-selection-read");
    return select_read::to_json(hidden);
  });
}

}  // namespace

const CommandTable& program_commands() {
  static const CommandTable table = [] {
    CommandTable t;
    register_launch_commands(t);
    register_history_commands(t);
    register_select_read_commands(t);
    return t;
  }();
  return table;
}

}  // namespace quenari::app
