#pragma once
// The framework's own commands ("plugin:app|version", "plugin:window|close",
// "plugin:dialog|open", …) after the command gate has allowed them.

#include <string>

#include "core/json.hpp"
#include "platform/reply.hpp"

namespace quenari::platform {

class App;

/// Version of this desktop framework, answered by the framework-version command.
inline constexpr const char* kFrameworkVersion = "1.0.0";

void handle_framework_command(App& app, const std::string& window_label, const std::string& plugin,
                              const std::string& command, const Json& args, Reply reply);

}  // namespace quenari::platform
