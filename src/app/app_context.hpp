#pragma once
// The generated application context: configuration, package information,
// default window icon, embedded interface and the per-window grants of the
// framework's commands. Built once at start-up on the context-creation thread.

#include <string>

#include "platform/app_context.hpp"

namespace quenari::app {

inline constexpr const char* kProductName = "Quenari - Zazud Arori DI";
inline constexpr const char* kAppVersion = "2.7.5";

/// Window labels.
inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kNotchWindow = "select-read-notch";

/// The reverse-domain application identifier (a build setting).
std::string app_identifier();

/// The framework commands each window may call, resolved from the two capabilities.
platform::CommandGrants resolved_command_table();

/// Assembles the context; the asset map moves into it. Throws only when a
/// constant of the build does not parse.
platform::AppContext build_app_context(platform::AssetMap assets);

/// What the context-creation thread runs.
platform::AppContext call_build_app_context(platform::AssetMap assets);

}  // namespace quenari::app
