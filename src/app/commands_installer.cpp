// The runtime installer's commands, answered by src/installer.

#include "app/commands.hpp"
#include "engine/backend_state.hpp"
#include "engine/engine_context.hpp"
#include "installer/failure_log.hpp"
#include "installer/install_pipeline.hpp"
#include "installer/installer_context.hpp"
#include "installer/progress.hpp"
#include "installer/runtime_status.hpp"

namespace quenari::app {

namespace {

EventEmitter window_events(platform::App& app) {
  return [&app](const std::string& event, const OrderedJson& payload) { app.emit(event, payload); };
}

struct InstallRuntimeArgs {
  std::string selection;
  static constexpr auto fields() { return std::tuple{platform::arg("selection", &InstallRuntimeArgs::selection)}; }
};

asio::awaitable<void> stop_engine(std::shared_ptr<engine::BackendState> state) {
  co_await engine::stop_python_backend(*state, engine::EngineTiming{});
}

}  // namespace

void register_installer_commands(CommandTable& table, const DataRootFn& data_root) {
  table.task("runtime_setup_status",
             [data_root](platform::NoArgs, platform::App& app) -> asio::awaitable<CommandOutcome> {
               installer::InstallerContext context;
               context.data_root = data_root;
               context.emit = window_events(app);
               auto status = co_await installer::collect_runtime_status(context);
               if (!status) co_return fail(installer::runtime_error_report(status.error()));
               co_return installer::serialize_runtime_status(*status);
             });
  table.task("install_runtime",
             [data_root](const InstallRuntimeArgs& args, platform::App& app,
                         std::shared_ptr<engine::BackendState> state) -> asio::awaitable<CommandOutcome> {
               installer::InstallerContext context;
               context.data_root = data_root;
               context.emit = window_events(app);
               context.stop_engine = [state] { return stop_engine(state); };
               auto status = co_await installer::install_runtime(context, args.selection);
               if (!status) co_return fail(status.error().message());
               co_return installer::serialize_runtime_status(*status);
             });
  table.at_once("cancel_runtime_install", [](platform::NoArgs, platform::App& app) -> CommandOutcome {
    return OrderedJson(installer::cancel_runtime_install(window_events(app)));
  });
}

}  // namespace quenari::app
