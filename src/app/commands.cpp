// The program's command table: every command whose body exists, with its
// arguments decoded by name and its host-supplied values taken from the
// state registry.

#include <filesystem>

#include "app/app_context.hpp"
#include "app/commands_installer.hpp"
#include "app/data_root.hpp"
#include "app/dispatcher.hpp"
#include "app/history_store.hpp"
#include "app/launch_settings.hpp"
#include "app/login_items.hpp"
#include "engine/backend_state.hpp"
#include "engine/launch.hpp"
#include "engine/speech_commands.hpp"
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

engine::EngineContext engine_context() { return engine::EngineContext{[] { return resolve_data_root(); }, {}}; }

void register_engine_commands(CommandTable& table) {
  table.task("start_backend", [](CommandCall call) -> asio::awaitable<CommandOutcome> {
    auto port = call.args.optional<std::uint16_t>("port");
    if (!port) co_return fail(port.error());
    auto state = call.app->state().get_shared<engine::BackendState>();
    auto status = co_await engine::start_python_backend(*state, *port, engine_context());
    co_return as_json(status);
  });
  table.task("stop_backend", [](CommandCall call) -> asio::awaitable<CommandOutcome> {
    auto state = call.app->state().get_shared<engine::BackendState>();
    co_await engine::stop_python_backend(*state, engine_context().timing);
    co_return OrderedJson(nullptr);
  });
  table.task("backend_status", [](CommandCall call) -> asio::awaitable<CommandOutcome> {
    auto state = call.app->state().get_shared<engine::BackendState>();
    co_return as_json(co_await engine::python_backend_status(*state));
  });
  table.task("generate_speech", [](CommandCall call) -> asio::awaitable<CommandOutcome> {
    auto raw = call.args.required<Json>("request");
    if (!raw) co_return fail(raw.error());
    auto request = engine::decode_generate_request(*raw);
    if (!request) {
      co_return fail("invalid args `request` for command `generate_speech`: " + request.error().message());
    }
    auto state = call.app->state().get_shared<engine::BackendState>();
    co_return co_await engine::generate_speech(*state, std::move(*request));
  });
  table.task("list_voices", [](CommandCall call) -> asio::awaitable<CommandOutcome> {
    auto state = call.app->state().get_shared<engine::BackendState>();
    co_return co_await engine::list_voices(*state);
  });
}

}  // namespace

const CommandTable& program_commands() {
  static const CommandTable table = [] {
    CommandTable t;
    register_launch_commands(t);
    register_history_commands(t);
    register_select_read_commands(t);
    register_engine_commands(t);
    register_installer_commands(t);
    return t;
  }();
  return table;
}

}  // namespace quenari::app
