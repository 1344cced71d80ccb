// The runtime installer's commands, decoded here and answered by src/installer.

#include "app/commands_installer.hpp"

namespace quenari::app {

void register_installer_commands(CommandTable& /*table*/) {}

}  // namespace quenari::app
