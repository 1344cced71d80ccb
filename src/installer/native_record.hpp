#pragma once
// The record of the active native runtime, `runtime.json` in the native
// runtime root: its byte-exact layout, the strict reader with its checks, and
// the writer that keeps the previous record until the new one is in place.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/data_root_fn.hpp"
#include "core/error.hpp"

namespace quenari::installer {

struct NativeRuntimeConfig {
  std::string version;
  std::string backend;  // "cpu", "cuda", "hip" or "vulkan"
  std::optional<std::string> variant;
  std::string executable;  // paths relative to the native runtime root, "/" separators
  std::optional<std::string> server_executable;
  std::optional<std::string> whisper_executable;
  std::string archive_sha256;
  bool operator==(const NativeRuntimeConfig&) const = default;
};

inline constexpr std::string_view kRuntimeRecordFile = "runtime.json";

/// The file's bytes: "{", one line per key indented by two spaces, "}";
/// absent values as null; no line feed at the end.
std::string serialize_runtime_config(const NativeRuntimeConfig& config);

/// The record's form only: an object (keys in any order, unknown keys
/// skipped, a known key twice refused) or an array of the seven values.
Result<NativeRuntimeConfig> parse_runtime_config(std::string_view text);

/// The backend is one of the four words, and every executable named, joined to
/// `root`, resolves to an existing regular file inside `root`.
Status check_runtime_config(const std::filesystem::path& root, const NativeRuntimeConfig& config);

/// The record of the native runtime root, or nothing whenever it is missing,
/// unreadable or fails a check. Never reports an error.
std::optional<NativeRuntimeConfig> read_runtime_config(const DataRootFn& data_root);

/// Renames a file, replacing an existing destination file: up to 8 attempts,
/// sleeping k x 75 ms after the k-th failure (also after the last). Answers
/// the last error.
Status rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to, Clock& clock);

/// Replaces `runtime.json` in `root` (created with its parents): the record is
/// written to `runtime.json.new` through a unique temporary file that is
/// flushed, the old record moves to `runtime.json.previous`, the new one takes
/// its place, and the backup is deleted. On any failure the previous record
/// stays, or is put back, as `runtime.json` where the system allows. Blocking.
Status write_runtime_config(const std::filesystem::path& root, const NativeRuntimeConfig& config, Clock& clock);

}  // namespace quenari::installer
