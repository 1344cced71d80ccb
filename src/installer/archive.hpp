#pragma once
// Runtime archives on disk: telling a zip file by its first bytes, the safe
// form of an entry name, and unpacking a zip archive (libarchive) into a
// stage folder that nothing written can leave.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace quenari::installer {

/// The file's first 4 bytes could be read and begin with "PK". Never fails.
bool is_zip_file(const std::filesystem::path& path);

/// An entry name as a relative path: split at "/" and "\", "." dropped and
/// ".." applied component by component. Nothing for a name with a NUL, a root,
/// a drive or UNC prefix, or a ".." that climbs above its start. An empty path
/// names the folder itself.
std::optional<std::filesystem::path> safe_relative_path(std::string_view name);

/// Unpacks every entry with a safe name into `destination`, in archive order.
/// Folders are made as needed; nothing is created or followed through a
/// link; a link entry becomes a file holding its target text; entries marked
/// executable get their run bit. Ends early, with an error, when `stop` reads
/// true between blocks. Blocking.
Status extract_zip_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                           std::shared_ptr<const std::atomic<bool>> stop = nullptr);

/// Removes every link below `stage` whose target leaves it (an absolute
/// target, or one that climbs above the stage), and fails naming the first.
Status remove_links_leaving(const std::filesystem::path& stage);

}  // namespace quenari::installer
