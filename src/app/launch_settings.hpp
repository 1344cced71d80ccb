#pragma once
// Launch settings (show the main window at start, start at login) and the
// developer runtime settings, kept in the data root.

#include <filesystem>
#include <functional>

#include "app/login_items.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_fields.hpp"

namespace quenari::app {

inline constexpr const char* kLaunchSettingsFile = "launch-settings.json";
inline constexpr const char* kDevSettingsFile = "dev-settings.json";
/// The message when the login-item tool failed without saying why.
inline constexpr const char* kLoginItemFailure = "Could not update the Quenari sign-in launch setting.";

struct LaunchSettings {
  bool start_with_window = true;
  bool start_at_login = false;
  bool operator==(const LaunchSettings&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("startWithWindow", &LaunchSettings::start_with_window),
                      field("startAtLogin", &LaunchSettings::start_at_login)};
  }
};

struct DevRuntimeSettings {
  bool available = false;
  bool force_cpu = false;
  static constexpr auto fields() {
    return std::tuple{field("available", &DevRuntimeSettings::available),
                      field("forceCpu", &DevRuntimeSettings::force_cpu)};
  }
};

OrderedJson to_json(const LaunchSettings& settings);
OrderedJson to_json(const DevRuntimeSettings& settings);

/// The stored settings; defaults for a missing, unreadable or malformed file.
LaunchSettings read_launch_settings(const std::filesystem::path& data_root);
/// Writes the file whole (two-space indent, no final line break).
Status write_launch_settings(const std::filesystem::path& data_root, const LaunchSettings& settings);

/// The text of the settings file for `settings`.
std::string launch_settings_text(const LaunchSettings& settings);

Result<LaunchSettings> get_launch_settings(const std::filesystem::path& data_root, LoginItems& login);
Result<LaunchSettings> set_launch_window_mode(const std::filesystem::path& data_root, LoginItems& login,
                                              bool start_with_window);
Result<LaunchSettings> set_launch_at_login(const std::filesystem::path& data_root, LoginItems& login, bool enabled,
                                           const std::function<std::filesystem::path()>& program_path);

DevRuntimeSettings dev_runtime_settings();
Result<DevRuntimeSettings> set_dev_force_cpu(const std::filesystem::path& data_root, bool enabled);

}  // namespace quenari::app
