#pragma once
// Where the media commands keep and look for files: the private scratch
// folder, the application's own folders (the only places a delete may
// touch), and the small file tests every command makes the same way.

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/data_root_fn.hpp"
#include "core/error.hpp"

namespace quenari::media {

/// The per-user private scratch folder, mode 0700: $XDG_RUNTIME_DIR/Quenari,
/// else /tmp/Quenari-<uid>. Created when missing.
Result<std::filesystem::path> scratch_root();

/// A purpose folder of the scratch folder ("media", "recordings", "exports"),
/// created with its parents. Failures carry the system's error text.
Result<std::filesystem::path> scratch_folder(std::string_view purpose);

/// Something is at `path`: its metadata can be read, links followed. A folder counts.
bool input_exists(const std::filesystem::path& path);

/// `a` and `b` are one file: the same path by text, or one file on disk.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

/// Creates the folder part of `path` with all missing parents; a bare file
/// name creates nothing. Failures carry the system's error text alone.
Status create_parent_folder(const std::filesystem::path& path);

/// The folders whose files the application made and may delete: the data
/// root (with the engine's output and cache folders inside it) and the
/// scratch folder. A folder that cannot be resolved is left out.
std::vector<std::filesystem::path> own_folders(const DataRootFn& data_root);

/// `path` (its folder resolved, the entry itself not followed) lies inside one of `folders`.
bool inside_folders(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders);

}  // namespace quenari::media
