#pragma once
// File helpers shared by the host.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quenari::files {

/// Replaces `path` with `content`: written to a unique temporary file in the
/// same folder, flushed to disk, then renamed over the target. The target is
/// never seen half-written; on failure it keeps its old content.
/// Temporary files that earlier saves of `path` left behind (a save that
/// was killed part way) are removed first.
Status write_atomically(const std::filesystem::path& path, std::string_view content);

/// Removes the temporary files of `write_atomically` for `path` that no save
/// in this process is writing: regular files named "." + the file's name +
/// "." + six letters or digits, beside it.
void remove_stale_temporaries(const std::filesystem::path& path);

/// The whole file as bytes; any failure to read all of it (a folder, an I/O
/// error part way) is an error with the system's message.
Result<std::string> read_all(const std::filesystem::path& path);

/// Tests that never throw: a path that cannot be inspected counts as absent.
bool exists(const std::filesystem::path& path);
bool is_dir(const std::filesystem::path& path);
bool is_file(const std::filesystem::path& path);

/// The operating system's message for an error code, without decoration.
std::string system_message(int err);

}  // namespace quenari::files
