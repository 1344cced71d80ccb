/*
 * Finds the per-user data folder and makes sure it exists before handing it out. candidate_path
 * picks a location without touching the folder itself, then resolve_data_root moves an older
 * folder there if nothing exists yet, and creates whatever is still missing. The move has to come
 * before the creation. Environment variables and the home folder come in through
 * DataRootEnvironment, so the same steps can run on other lookups than the process's own.
 */
#include "app/data_root.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "app/app_context.hpp"

namespace quenari::app {
namespace fs = std::filesystem;

namespace {

Result<fs::path> candidate_path(const DataRootEnvironment& env, const std::string& app_identifier) {
  if (auto root = env.getenv("QUENARI_DATA_ROOT")) return fs::path(*root);
  // An empty value counts as unset; joined with the folder name it would give a path relative to
  // the working directory.
  if (auto data_home = env.getenv("XDG_DATA_HOME"); data_home && !data_home->empty()) {
    return fs::path(*data_home) / kDataRootFolderName;
  }
  if (auto home = env.getenv("HOME"); home && !home->empty()) {
    return fs::path(*home) / ".local" / "share" / kDataRootFolderName;
  }
  if (auto home = env.user_home()) return *home / ".local" / "share" / app_identifier / kDataRootFolderName;
  return fail("failed to determine the local application data folder: neither HOME nor a user database entry is available");
}

bool is_older_data_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return false;
  return fs::exists(fs::symlink_status(folder / "py", ec)) || fs::exists(fs::symlink_status(folder / "models", ec));
}

}  // namespace

DataRootEnvironment process_environment() {
  return DataRootEnvironment{
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
      },
      []() -> std::optional<fs::path> {
        const passwd* entry = ::getpwuid(::getuid());
        if (!entry || !entry->pw_dir || !*entry->pw_dir) return std::nullopt;
        return fs::path(entry->pw_dir);
      },
  };
}

Result<fs::path> resolve_data_root(const DataRootEnvironment& env, const std::string& app_identifier) {
  auto candidate = candidate_path(env, app_identifier);
  if (!candidate) return candidate;
  const fs::path& root = *candidate;

  std::error_code ec;
  // A symbolic link counts as existing even when its target is missing, so no older folder is
  // moved over it.
  const bool exists = fs::exists(fs::symlink_status(root, ec));
  // "a/b/" names the folder b: its siblings are in "a", not in "a/b".
  fs::path folder = root;
  while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  if (!exists && folder.has_parent_path()) {
    const fs::path parent = folder.parent_path();
    // With QUENARI_DATA_ROOT=/srv/q/ the folder is /srv/q, so /srv/Quenari is tried first, then
    // the identifier's folder in /srv; the first match is moved and ends the search.
    for (const std::string& name : {std::string("Quenari"), app_identifier}) {
      const fs::path older = parent / name;
      if (older == folder || !is_older_data_folder(older)) continue;
      fs::rename(older, folder, ec);
      // Stops here rather than going on to create an empty root: on the next call that root would
      // exist and the older data would no longer be moved.
      if (ec) {
        return fail(Error::from_error_code(ec).context("failed to migrate Quenari data from " + older.string()));
      }
      break;
    }
  }

  fs::create_directories(root, ec);
  if (ec || !fs::is_directory(root)) {
    const Error cause = ec ? Error::from_error_code(ec) : Error::from_errno(ENOTDIR);
    return fail(cause.context("failed to create Quenari app data directory"));
  }
  return root;
}

Result<fs::path> resolve_data_root() { return resolve_data_root(process_environment(), app_identifier()); }

}  // namespace quenari::app
