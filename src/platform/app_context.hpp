#pragma once
// The value the desktop framework starts from: configuration, package
// information, default window icon, embedded assets and the resolved
// per-window command grants. Built once before the event loop; read-only after.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/asset_map.hpp"
#include "platform/command_gate.hpp"

namespace quenari::platform {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  std::string to_string() const;
};

/// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; throws std::invalid_argument on bad text.
SemVer parse_semver(std::string_view text);

/// The updater's settings: the minisign public key update packages must
/// verify against (base64 of the key file) and how the installer runs. The
/// feed address is not kept here: every update command binds the updater to
/// the address it reads at that moment.
struct UpdaterConfig {
  std::string pubkey;
  std::string install_mode = "passive";
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain application identifier
  UpdaterConfig updater;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
};

struct Icon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  Icon default_window_icon;
  AssetMap assets;
  CommandGrants commands;  // resolved framework command grants
};

}  // namespace quenari::platform
