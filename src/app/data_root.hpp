#pragma once
// The per-user folder that holds every host file. Resolved afresh on every
// call; never cached.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace quenari::app {

/// Folder name of the data root in the standard places: the product title.
inline constexpr const char* kDataRootFolderName = "Quenari - Zazud Arori DI";

/// What resolution reads from the process: environment variables and the
/// home folder from the user database.
struct DataRootEnvironment {
  std::function<std::optional<std::string>(const char*)> getenv;
  std::function<std::optional<std::filesystem::path>()> user_home;
};

DataRootEnvironment process_environment();

/// The data root: $QUENARI_DATA_ROOT when set (unchanged), else
/// $XDG_DATA_HOME, else ~/.local/share, then "Quenari - Zazud Arori DI".
/// A missing data root is first filled by moving an older sibling folder
/// ("Quenari", then the application identifier) that holds "py" or "models",
/// then created with its parents.
Result<std::filesystem::path> resolve_data_root(const DataRootEnvironment& env, const std::string& app_identifier);

/// The same, for this process and this build's application identifier.
Result<std::filesystem::path> resolve_data_root();

}  // namespace quenari::app
