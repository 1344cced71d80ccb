// The runtime installer's and the application update's commands, answered by
// src/installer.

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "engine/backend_state.hpp"
#include "engine/engine_context.hpp"
#include "engine/launch.hpp"
#include "installer/app_updates.hpp"
#include "installer/failure_log.hpp"
#include "installer/install_pipeline.hpp"
#include "installer/installer_context.hpp"
#include "installer/legacy_removal.hpp"
#include "installer/progress.hpp"
#include "installer/runtime_status.hpp"
#include "media/media_paths.hpp"
#include "platform/paths.hpp"

namespace quenari::app {

namespace {

using BackendStatePtr = std::shared_ptr<engine::BackendState>;

struct SelectionArgs {
  std::string selection;
  static constexpr auto fields() { return std::tuple{platform::arg("selection", &SelectionArgs::selection)}; }
};

// A function with a by-value parameter rather than a coroutine lambda: the pointer is copied into
// the coroutine frame, so the hook that called it may be destroyed before the stop has finished.
asio::awaitable<void> stop_engine(BackendStatePtr state) {
  co_await engine::stop_python_backend(*state, engine::EngineTiming{});
}

// Takes both arguments by value for the same reason as stop_engine; a reference to the temporary
// context built by the hook would dangle once the coroutine suspended.
asio::awaitable<void> start_engine(BackendStatePtr state, engine::EngineContext context) {
  // A failed start is not reported: the removal's own failure is the answer.
  (void)co_await engine::start_python_backend(*state, std::nullopt, context);
}

// Made afresh for each command, because the emitter depends on the app at hand. Without a state
// neither engine hook is set, which suits callers that only read.
installer::InstallerContext installer_context(const DataRootFn& data_root, platform::App& app,
                                              const BackendStatePtr& state) {
  installer::InstallerContext context;
  context.data_root = data_root;
  context.emit = window_events(app);
  if (state) {
    context.stop_engine = [state] { return stop_engine(state); };
    // Captures copies of the state pointer, the data root function and the emitter rather than the
    // context, so the hook stays usable after this function returns and its local is gone.
    context.start_engine = [state, data_root, emit = context.emit] {
      return start_engine(state, engine::EngineContext{data_root, {}, emit});
    };
  }
  return context;
}

// Collects what an update needs from the app's own configuration, so version, key and install mode
// are those build_app_context wrote. Unlike installer_context it sets no hook for starting the
// engine again.
installer::UpdateContext update_context(platform::App& app, const BackendStatePtr& state) {
  installer::UpdateContext context;
  const platform::UpdaterConfig& config = app.context().config.updater;
  context.settings = installer::UpdaterSettings{config.pubkey, config.install_mode};
  context.current_version = app.context().config.version;
  context.emit = window_events(app);
  if (state) context.stop_engine = [state] { return stop_engine(state); };
  context.installer_folder = [] { return media::scratch_folder(installer::kUpdatesScratchFolder); };
  // When the path cannot be found, program keeps its default value and the context is still
  // returned.
  if (auto program = platform::executable_path()) context.program = *program;
  // Holds app by reference, as the emitter does, so the context must not outlive it.
  context.exit_app = [&app](int code) { app.exit(code); };
  return context;
}

}  // namespace

void register_installer_commands(CommandTable& table, const DataRootFn& data_root) {
  table.task("runtime_setup_status",
             [data_root](platform::NoArgs, platform::App& app) -> asio::awaitable<CommandOutcome> {
               // A null state: collecting the status gets no means to stop or start the engine.
               // The context is a local of the coroutine and so stays valid across the await.
               const auto context = installer_context(data_root, app, nullptr);
               auto status = co_await installer::collect_runtime_status(context);
               // Failures here go through runtime_error_report, whereas the two commands below
               // answer with the bare message.
               if (!status) co_return fail(installer::runtime_error_report(status.error()));
               co_return installer::serialize_runtime_status(*status);
             });
  table.task("install_runtime",
             [data_root](const SelectionArgs& args, platform::App& app,
                         BackendStatePtr state) -> asio::awaitable<CommandOutcome> {
               const auto context = installer_context(data_root, app, state);
               auto status = co_await installer::install_runtime(context, args.selection);
               if (!status) co_return fail(status.error().message());
               co_return installer::serialize_runtime_status(*status);
             });
  // Gets both engine hooks, so the removal can stop the engine and start it again. On success it
  // answers with the runtime status in the same form as runtime_setup_status, so the interface can
  // read all three alike.
  table.task("delete_legacy_runtime",
             [data_root](const SelectionArgs& args, platform::App& app,
                         BackendStatePtr state) -> asio::awaitable<CommandOutcome> {
               const auto context = installer_context(data_root, app, state);
               auto status = co_await installer::delete_legacy_runtime(context, args.selection);
               if (!status) co_return fail(status.error().message());
               co_return installer::serialize_runtime_status(*status);
             });
  // Registered at_once and given an emitter of its own, since it shares no context with a running
  // install_runtime task.
  table.at_once("cancel_runtime_install", [](platform::NoArgs, platform::App& app) -> CommandOutcome {
    return OrderedJson(installer::cancel_runtime_install(window_events(app)));
  });

  table.task("check_app_update", [](platform::NoArgs, platform::App& app) -> asio::awaitable<CommandOutcome> {
    const auto context = update_context(app, nullptr);
    auto info = co_await installer::check_app_update(context);
    if (!info) co_return fail(info.error().message());
    // The result has two layers. A failed check has already returned its message; here the check
    // succeeded but found nothing to offer, which the interface sees as null. Only when both
    // layers hold a value is the record serialised.
    if (!*info) co_return OrderedJson(nullptr);
    co_return installer::to_json(**info);
  });
  table.task("install_app_update",
             [](platform::NoArgs, platform::App& app, BackendStatePtr state) -> asio::awaitable<CommandOutcome> {
               // Passes the real state, unlike check_app_update, so that the engine can be stopped
               // for the installation.
               const auto context = update_context(app, state);
               auto installed = co_await installer::install_app_update(context);
               if (!installed) co_return fail(installed.error().message());
               co_return OrderedJson(nullptr);
             });
  table.at_once("cancel_app_update", [](platform::NoArgs, platform::App& app) -> CommandOutcome {
    return OrderedJson(installer::cancel_app_update(window_events(app)));
  });
}

}  // namespace quenari::app
