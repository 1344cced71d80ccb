/*
 * Finds the program's own files afresh on each call, without checking that the resource folder
 * exists.
 */
#include "platform/paths.hpp"

#include <cstdlib>

#include "build_settings.hpp"

namespace quenari::platform {
namespace fs = std::filesystem;

Result<fs::path> executable_path() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error::from_error_code(ec));
  return path;
}

Result<fs::path> resource_dir() {
  // An empty variable counts as unset.
  if (const char* dir = std::getenv("QUENARI_RESOURCE_DIR"); dir && *dir) return fs::path(dir);
  return fs::path(QUENARI_RESOURCE_BASE);
}

}  // namespace quenari::platform
