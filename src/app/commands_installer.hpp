#pragma once
#include "app/dispatcher.hpp"

namespace quenari::app {
/// The runtime installer's commands.
void register_installer_commands(CommandTable& table);
}  // namespace quenari::app
