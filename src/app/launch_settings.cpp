#include "app/launch_settings.hpp"

#include "core/files.hpp"
#include "core/text.hpp"

namespace quenari::app {
namespace fs = std::filesystem;

namespace {

bool login_item_exists(LoginItems& login) { return login.query().succeeded(); }

Error login_tool_failure(const ToolRun& run) {
  std::string message = text::trim(text::sanitize_utf8(run.error_output));
  return Error(message.empty() ? kLoginItemFailure : message);
}

/// Writes the file unless it already holds exactly these settings: reading
/// settings that are as stored writes nothing (the commands run on the event
/// loop, and a write ends in a sync to the disk); a missing, malformed or
/// outdated file is written.
Result<LaunchSettings> store(const fs::path& data_root, const LaunchSettings& settings) {
  if (auto stored = files::read_all(data_root / kLaunchSettingsFile); stored && *stored == launch_settings_text(settings)) {
    return settings;
  }
  if (auto written = write_launch_settings(data_root, settings); !written) return fail(written.error());
  return settings;
}

}  // namespace

OrderedJson to_json(const LaunchSettings& settings) { return to_ordered_json(settings); }

OrderedJson to_json(const DevRuntimeSettings& settings) { return to_ordered_json(settings); }

std::string launch_settings_text(const LaunchSettings& settings) { return to_json(settings).dump(2); }

LaunchSettings read_launch_settings(const fs::path& data_root) {
  const LaunchSettings defaults;
  auto content = files::read_all(data_root / kLaunchSettingsFile);
  if (!content || content->starts_with("\xEF\xBB\xBF")) return defaults;

  // Strict reading: both keys present once each, with boolean values.
  const auto json = parse_object_with_unique_keys(*content, {"startWithWindow", "startAtLogin"});
  if (!json || !json->contains("startWithWindow") || !json->contains("startAtLogin")) return defaults;
  const Json& with_window = json->at("startWithWindow");
  const Json& at_login = json->at("startAtLogin");
  if (!with_window.is_boolean() || !at_login.is_boolean()) return defaults;
  return LaunchSettings{with_window.get<bool>(), at_login.get<bool>()};
}

Status write_launch_settings(const fs::path& data_root, const LaunchSettings& settings) {
  std::error_code ec;
  fs::create_directories(data_root, ec);
  if (ec) return fail(Error::from_error_code(ec));
  return files::write_atomically(data_root / kLaunchSettingsFile, launch_settings_text(settings));
}

Result<LaunchSettings> get_launch_settings(const fs::path& data_root, LoginItems& login) {
  return set_launch_window_mode(data_root, login, read_launch_settings(data_root).start_with_window);
}

Result<LaunchSettings> set_launch_window_mode(const fs::path& data_root, LoginItems& login, bool start_with_window) {
  return store(data_root, LaunchSettings{start_with_window, login_item_exists(login)});
}

Result<LaunchSettings> set_launch_at_login(const fs::path& data_root, LoginItems& login, bool enabled,
                                           const std::function<fs::path()>& program_path) {
  const bool start_with_window = read_launch_settings(data_root).start_with_window;
  if (enabled) {
    const fs::path program = program_path();
    if (program.empty()) return fail("failed to find the path of the running program");
    const ToolRun added = login.add(program);
    if (!added.started) return fail(added.start_error);
    if (!added.succeeded()) return fail(login_tool_failure(added));
  } else {
    const ToolRun removed = login.remove();
    if (!removed.started) return fail(removed.start_error);
    // A failed delete is fine when the entry is gone anyway.
    if (!removed.succeeded() && login_item_exists(login)) return fail(login_tool_failure(removed));
  }
  return store(data_root, LaunchSettings{start_with_window, login_item_exists(login)});
}

DevRuntimeSettings dev_runtime_settings() { return DevRuntimeSettings{false, false}; }

Result<DevRuntimeSettings> set_dev_force_cpu(const fs::path& data_root, bool /*enabled*/) {
  // CPU mode cannot be forced through these settings: the file always records false.
  std::error_code ec;
  fs::create_directories(data_root, ec);
  if (ec) return fail("failed to create dev settings directory");
  OrderedJson settings = OrderedJson::object();
  settings["force_cpu"] = false;
  if (!files::write_atomically(data_root / kDevSettingsFile, settings.dump(2))) {
    return fail("failed to write dev settings");
  }
  return dev_runtime_settings();
}

}  // namespace quenari::app
