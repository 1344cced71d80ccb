#pragma once
// The history archive: the interface's older history entries, kept as one
// opaque JSON array text in the data root.

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace quenari::app {

inline constexpr const char* kHistoryArchiveFile = "history-archive.json";

/// Stores `entries` byte for byte after checking it is a JSON array. Saves are
/// serialised and replace the archive atomically.
Status save_history_archive(const std::filesystem::path& archive, const std::string& entries);

/// The stored text, or "[]" when there is no archive. A damaged archive is set
/// aside as `history-archive.json.corrupt` (never over an earlier one) and "[]" answered.
Result<std::string> load_history_archive(const std::filesystem::path& archive);

/// Where a damaged archive is set aside: the first free name of
/// history-archive.json.corrupt, history-archive.2.json.corrupt, …
std::filesystem::path free_corrupt_path(const std::filesystem::path& archive);

}  // namespace quenari::app
