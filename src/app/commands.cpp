// The program's command table, and the launch, developer and history commands.

#include "app/commands.hpp"

#include "app/data_root.hpp"
#include "app/history_store.hpp"
#include "app/launch_settings.hpp"
#include "app/login_items.hpp"

namespace quenari::app {

namespace {

using platform::arg;
using platform::NoArgs;

// Created on the first call and then shared by the launch commands, so autostart_file() is
// evaluated once per run. Initialisation of a local static is thread-safe in C++; later use of the
// entry gets no lock here.
LoginItems& login_items() {
  static AutostartEntry entry(autostart_file());
  return entry;
}

// Passes on only the error's message when the call failed, otherwise the value through its to_json
// overload.
template <class T>
CommandOutcome as_json(const Result<T>& result) {
  if (!result) return fail(result.error().message());
  return to_json(*result);
}

struct WindowModeArgs {
  bool start_with_window = false;
  static constexpr auto fields() { return std::tuple{arg("startWithWindow", &WindowModeArgs::start_with_window)}; }
};

struct HistoryEntriesArgs {
  std::string entries;
  static constexpr auto fields() { return std::tuple{arg("entries", &HistoryEntriesArgs::entries)}; }
};

}  // namespace

// The emitter holds app by reference, so app must outlive every copy of it, including those kept
// by running tasks.
EventEmitter window_events(platform::App& app) {
  return [&app](const std::string& event, const OrderedJson& payload) { app.emit(event, payload); };
}

void register_launch_commands(CommandTable& table) {
  table.at_once("get_launch_settings", [](NoArgs, const DataRoot& root) {
    return as_json(get_launch_settings(root.path, login_items()));
  });
  table.at_once("set_launch_window_mode", [](const WindowModeArgs& args, const DataRoot& root) {
    return as_json(set_launch_window_mode(root.path, login_items(), args.start_with_window));
  });
  table.at_once("set_launch_at_login", [](const EnabledArgs& args, const DataRoot& root) {
    return as_json(set_launch_at_login(root.path, login_items(), args.enabled, current_program));
  });
  table.at_once("dev_runtime_settings", [](NoArgs) -> CommandOutcome { return to_json(dev_runtime_settings()); });
  table.at_once("set_dev_force_cpu", [](const EnabledArgs& args, const DataRoot& root) {
    return as_json(set_dev_force_cpu(root.path, args.enabled));
  });
}

// The handlers get the data root from the table and append the archive's file name themselves, so
// loading and saving always meet at the same path.
void register_history_commands(CommandTable& table) {
  table.blocking_task("load_history_archive", [](NoArgs, const DataRoot& root) -> CommandOutcome {
    auto text = load_history_archive(root.path / kHistoryArchiveFile);
    if (!text) return fail(text.error().message());
    return OrderedJson(*text);
  });
  table.blocking_task("save_history_archive", [](const HistoryEntriesArgs& args, const DataRoot& root) -> CommandOutcome {
    if (auto saved = save_history_archive(root.path / kHistoryArchiveFile, args.entries); !saved) {
      return fail(saved.error().message());
    }
    // A successful save has no value to give, so the interface receives null.
    return OrderedJson(nullptr);
  });
}

// data_root is copied into the table, not moved, because the later registrations still need it.
// The launch and history commands take only the table, since their handlers ask for a DataRoot
// parameter; the others are also given the function.
CommandTable build_program_commands(DataRootFn data_root) {
  CommandTable table(data_root);
  register_launch_commands(table);
  register_history_commands(table);
  register_select_read_commands(table, data_root);
  register_engine_commands(table, data_root);
  register_installer_commands(table, data_root);
  register_media_commands(table, data_root);
  return table;
}

// Built on the first call and shared read-only from then on. The lambda puts off resolve_data_root
// until the root is asked for.
const CommandTable& program_commands() {
  static const CommandTable table = build_program_commands([] { return resolve_data_root(); });
  return table;
}

}  // namespace quenari::app
