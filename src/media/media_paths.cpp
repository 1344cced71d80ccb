/*
 * Works out where the media commands may write and checks paths against those places. own_folders
 * resolves the data root and the scratch folder, and inside_folders resolves a path's parent in
 * the same way before comparing, so both sides have their links followed. A lookup that fails ends
 * in an error or a plain no, never in a match.
 */
#include "media/media_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "media/media_names.hpp"
#include "platform/single_instance.hpp"

namespace quenari::media {
namespace fs = std::filesystem;

namespace {

/// `path` as the file system resolves it, or nothing when it cannot be resolved.
std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  // weakly_canonical follows links in the part that exists and tidies the rest as text, so a path
  // not yet created still resolves.
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return std::nullopt;
  return out;
}

// Compares whole components, not characters: /data/app holds /data/app/x but not /data/apple.
bool starts_with_components(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator of the folder
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

Result<fs::path> scratch_root() {
  auto runtime = platform::private_runtime_dir();
  if (!runtime) return fail(runtime.error().one_line());
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // /tmp/Quenari-<uid> is already a private folder of our own.
  if (!xdg || fs::path(xdg) != *runtime) return *runtime;
  const fs::path dir = *runtime / "Quenari";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(Error::from_errno(errno));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return fail(Error::from_errno(errno));
  // EEXIST was accepted above, so the entry may be a file, a link or another user's folder. lstat
  // does not follow a link, so a link fails the folder test too.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return fail(Error::from_errno(ENOTDIR));
  return dir;
}

Result<fs::path> scratch_folder(std::string_view purpose) {
  auto root = scratch_root();
  if (!root) return fail(root.error());
  const fs::path folder = *root / purpose;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(Error::from_error_code(ec));
  return folder;
}

bool input_exists(const fs::path& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool same_file(const fs::path& a, const fs::path& b) {
  if (same_path_text(a, b)) return true;
  struct stat sa{}, sb{};
  // Device and inode together identify a file, which catches links and other spellings; both paths
  // must exist.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Status create_parent_folder(const fs::path& path) {
  if (!path.has_parent_path()) return {};
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(Error::from_error_code(ec));
  return {};
}

std::vector<fs::path> own_folders(const DataRootFn& data_root) {
  std::vector<fs::path> folders;
  if (auto root = data_root ? data_root() : Result<fs::path>(fail("no data root"))) {
    if (auto folder = resolved(*root)) folders.push_back(*folder);
  }
  if (auto scratch = scratch_root()) {
    if (auto folder = resolved(*scratch)) folders.push_back(*folder);
  }
  return folders;
}

bool inside_folders(const fs::path& path, const std::vector<fs::path>& folders) {
  if (!path.has_filename() || path.filename() == "." || path.filename() == "..") return false;
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return false;
  // Only the parent is resolved, so a link counts by where it lies, not by where it points.
  const auto parent = resolved(absolute.parent_path());
  if (!parent) return false;
  for (const auto& folder : folders) {
    if (starts_with_components(*parent, folder)) return true;
  }
  return false;
}

}  // namespace quenari::media
