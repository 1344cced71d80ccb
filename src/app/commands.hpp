#pragma once
// The program's commands, registered by concern. Each list has its own file.

#include "app/dispatcher.hpp"
#include "core/events.hpp"

namespace quenari::app {

void register_launch_commands(CommandTable& table);
void register_history_commands(CommandTable& table);
void register_select_read_commands(CommandTable& table, const DataRootFn& data_root);
void register_engine_commands(CommandTable& table, const DataRootFn& data_root);
void register_installer_commands(CommandTable& table, const DataRootFn& data_root);
void register_media_commands(CommandTable& table, const DataRootFn& data_root);

/// Every command with a body, resolving the data root with `data_root`.
CommandTable build_program_commands(DataRootFn data_root);

/// Events to every window of `app`, for the subsystems that tell the interface.
EventEmitter window_events(platform::App& app);

/// Argument structs several commands share.
struct EnabledArgs {
  bool enabled = false;
  static constexpr auto fields() { return std::tuple{platform::arg("enabled", &EnabledArgs::enabled)}; }
};

}  // namespace quenari::app
