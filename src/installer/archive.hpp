#pragma once
// Runtime archives on disk: telling a zip file by its first bytes, the safe
// form of an entry name, unpacking a zip archive (libarchive) into a stage
// folder that nothing written can leave, the bound on what an archive may
// unpack to, and the checks around the `bsdtar` route: its archive read before
// anything is unpacked, and what it left in the stage.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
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

/// How much an archive may unpack to: 20 times its own size (at least
/// 64 MiB), and never more than the free disk space less 128 MiB.
std::uint64_t unpacked_size_limit(std::uint64_t archive_bytes, std::uint64_t free_bytes);

/// Bytes this user may still write on the file system of `path`; nothing
/// when the system cannot say.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path);

/// Unpacks every entry with a safe name into `destination`, in archive order.
/// Folders are made as needed; nothing is created or followed through a
/// link; a link entry becomes a file holding its target text; entries marked
/// executable get their run bit. Refuses, before anything is written, an
/// archive whose entries declare more than `limit` bytes, and stops before a
/// write would pass `limit` (entries may declare less than they hold). Ends
/// early, with an error, when `stop` reads true between blocks. Blocking.
Status extract_zip_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                           std::shared_ptr<const std::atomic<bool>> stop = nullptr,
                           std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

/// Reads the entries of an archive for `bsdtar` before it unpacks anything
/// and refuses one that would create what a runtime never holds: a device, a
/// pipe or a socket, a hard link, a link or a name that leaves the stage, or
/// more than `limit` bytes of files. An archive that cannot be read is left
/// to `bsdtar`, which then reports it. Ends early when `stop` reads true.
/// Blocking.
Status inspect_tar_payload(const std::filesystem::path& archive, std::uint64_t limit,
                           const std::atomic<bool>* stop = nullptr);

/// What `bsdtar` left in `stage`: only folders, regular files with a single
/// link and links that stay inside may be there; set-id and sticky bits are
/// cleared. Fails naming the first entry that is refused.
Status check_unpacked_stage(const std::filesystem::path& stage);

/// Every link below `root` leads to a place inside it when the system follows
/// it: each component in turn, links of links included, at most 40 links (as
/// the kernel). Fails naming the first link that leaves, with `holder`
/// ("runtime archive holds") at the start of the message.
Status check_links_stay_inside(const std::filesystem::path& root, const std::string& holder);

}  // namespace quenari::installer
