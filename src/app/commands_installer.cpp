// The runtime installer's commands, decoded here and answered by src/installer.

#include "app/commands_installer.hpp"

#include "app/data_root.hpp"
#include "installer/failure_log.hpp"
#include "installer/installer_context.hpp"
#include "installer/progress.hpp"
#include "installer/runtime_status.hpp"

namespace quenari::app {

namespace {

installer::EventEmitter window_events(platform::App* app) {
  return [app](const std::string& event, const OrderedJson& payload) {
    if (app) app->emit(event, payload);
  };
}

installer::InstallerContext installer_context(platform::App* app) {
  installer::InstallerContext context;
  context.data_root = [] { return resolve_data_root(); };
  context.emit = window_events(app);
  return context;
}

}  // namespace

void register_installer_commands(CommandTable& table) {
  table.task("runtime_setup_status", [](CommandCall call) -> asio::awaitable<CommandOutcome> {
    const installer::InstallerContext context = installer_context(call.app);
    auto status = co_await installer::collect_runtime_status(context);
    if (!status) co_return fail(installer::runtime_error_report(status.error()));
    co_return installer::serialize_runtime_status(*status);
  });
  table.at_once("cancel_runtime_install", [](const CommandCall& call) -> CommandOutcome {
    return OrderedJson(installer::cancel_runtime_install(window_events(call.app)));
  });
}

}  // namespace quenari::app
