/*
 * Keeps the choice of native runtime in one small JSON file and decides whether that choice can
 * still be used. Reading goes from the bytes through parse_runtime_config, which judges only the
 * form, to check_runtime_config, which looks at the disk; read_runtime_config turns a failure in
 * either into no answer. Writing puts the new text into a side file first and then swaps names, so
 * the order of steps in write_runtime_config is what protects the old record. Both directions rely
 * on the key positions in kFields.
 */
#include "installer/native_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime_layout.hpp"
#include "core/text.hpp"
#include "installer/json_reader.hpp"

namespace quenari::installer {
namespace fs = std::filesystem;

namespace {

// A key's position is also its index in parse_runtime_config and in the value list of
// serialize_runtime_config, so adding or moving a key means changing all three. Index 2, for
// instance, is the optional variant and index 3 the required executable.
const std::vector<std::string_view> kFields{"version",          "backend",           "variant",      "executable",
                                            "serverExecutable", "whisperExecutable", "archiveSha256"};

std::string path_text(const fs::path& path) { return text::sanitize_utf8(path.string()); }

std::string json_text(const std::optional<std::string>& value) {
  if (!value) return "null";
  // The dump adds quotes and escapes. With the replace handler, invalid UTF-8 becomes a
  // replacement character, where the default handler would throw.
  return OrderedJson(*value).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Compares whole path components, not characters: with root /d/native, the path /d/native-old/x
// differs at its third component and is outside, while /d/native/x uses up the root and is inside.
// Links and ".." are not resolved here, so both paths must already be canonical.
bool is_inside(const fs::path& path, const fs::path& root) {
  auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

Status check_executable(const fs::path& root, const fs::path& canonical_root, const std::string& relative) {
  std::string separators = relative;
  // A backslash is an ordinary file name character on POSIX systems, so a record written with them
  // would otherwise not resolve.
  std::replace(separators.begin(), separators.end(), '\\', '/');
  std::error_code ec;
  // Links and ".." are resolved before the containment test, so a path such as ../other/tool is
  // judged by the place it really reaches. An absolute path replaces the root in this join and
  // meets the same test.
  const fs::path resolved = fs::canonical(root / separators, ec);
  if (ec) return fail(Error::from_error_code(ec).context("native runtime executable was not found: " + relative));
  if (!files::is_file(resolved)) return fail("native runtime executable is not a file: " + relative);
  if (!is_inside(resolved, canonical_root)) return fail("native runtime executable is outside its folder: " + relative);
  return {};
}

void sync_folder(const fs::path& folder) {
  // Flushing the folder itself is what makes renames in it last through a power loss. It is best
  // effort: a folder that cannot be opened is passed over.
  if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

Error rename_error(Error cause, const char* message, const fs::path& from, const fs::path& to) {
  return std::move(cause).context(std::string(message) + "\nSource file: " + path_text(from) +
                                  "\nDestination file: " + path_text(to));
}

}  // namespace

std::string serialize_runtime_config(const NativeRuntimeConfig& config) {
  // Same order as kFields; the loop below pairs the two lists by index.
  const std::optional<std::string> values[] = {config.version,           config.backend,
                                               config.variant,           config.executable,
                                               config.server_executable, config.whisper_executable,
                                               config.archive_sha256};
  std::string out = "{\n";
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    out += "  \"" + std::string(kFields[i]) + "\": " + json_text(values[i]);
    out += i + 1 < kFields.size() ? ",\n" : "\n";
  }
  out += "}";
  return out;
}

Result<NativeRuntimeConfig> parse_runtime_config(std::string_view text) {
  auto root = json_reader::parse(text);
  if (!root) return fail(root.error());
  json_reader::RecordReader reader(text, *root, "NativeRuntimeConfig", kFields, kFields.size());
  if (auto error = reader.error()) return fail(*error);
  NativeRuntimeConfig config;
  // Each index is paired with the field it fills, and the first value that cannot be read ends the
  // parse with its error.
  for (auto [index, target] : {std::pair{0, &config.version}, std::pair{1, &config.backend},
                               std::pair{3, &config.executable}, std::pair{6, &config.archive_sha256}}) {
    auto value = reader.required_string(index);
    if (!value) return fail(value.error());
    *target = std::move(*value);
  }
  for (auto [index, target] : {std::pair{2, &config.variant}, std::pair{4, &config.server_executable},
                               std::pair{5, &config.whisper_executable}}) {
    auto value = reader.optional_string(index);
    if (!value) return fail(value.error());
    *target = std::move(*value);
  }
  return config;
}

Status check_runtime_config(const fs::path& root, const NativeRuntimeConfig& config) {
  const auto& backend = config.backend;
  if (backend != "cpu" && backend != "hip" && backend != "cuda" && backend != "vulkan") {
    return fail("unknown native runtime backend: " + backend);
  }
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return fail(Error::from_error_code(ec).context("native runtime folder was not found"));
  if (auto checked = check_executable(root, canonical_root, config.executable); !checked) return checked;
  for (const auto& optional : {config.server_executable, config.whisper_executable}) {
    // An absent server or whisper program is acceptable; one that is named must pass the same
    // check as the main executable.
    if (!optional) continue;
    if (auto checked = check_executable(root, canonical_root, *optional); !checked) return checked;
  }
  return {};
}

std::optional<NativeRuntimeConfig> read_runtime_config(const DataRootFn& data_root) {
  auto root = layout::native_runtime_root(data_root);
  if (!root) return std::nullopt;
  auto bytes = files::read_all(*root / kRuntimeRecordFile);
  // A record replaced by an older build may have been stopped between its two
  // renames: the previous record then still names the installed runtime.
  if (!bytes && !files::exists(*root / kRuntimeRecordFile)) bytes = files::read_all(*root / "runtime.json.previous");
  // The previous record is consulted only when runtime.json is absent. One that exists but is
  // unreadable, malformed or fails its check gives nothing, even if a backup lies beside it.
  if (!bytes) return std::nullopt;
  auto config = parse_runtime_config(*bytes);
  if (!config) return std::nullopt;
  if (!check_runtime_config(*root, *config)) return std::nullopt;
  return std::move(*config);
}

Status rename_with_retry(const fs::path& from, const fs::path& to, Clock& clock) {
  int last_error = 0;
  // If all eight attempts fail, the sleeps add up to 75 x 36 = 2700 ms, so a caller can be held
  // for almost three seconds.
  for (int attempt = 1; attempt <= 8; ++attempt) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    // Saved before the sleep, which may itself change errno.
    last_error = errno;
    clock.sleep_blocking(std::chrono::milliseconds(75 * attempt));
  }
  return fail(Error::from_errno(last_error));
}

Status write_runtime_config(const fs::path& root, const NativeRuntimeConfig& config, Clock& clock) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) {
    return fail(Error::from_error_code(ec).context("failed to create native runtime root\nDirectory: " + path_text(root)));
  }
  const fs::path target = root / kRuntimeRecordFile;
  const fs::path fresh = root / "runtime.json.new";
  const fs::path backup = root / "runtime.json.previous";

  // The complete text is on disk under another name before the current record is touched, so a
  // failure here leaves runtime.json as it was.
  if (auto written = files::write_atomically(fresh, serialize_runtime_config(config)); !written) {
    return fail(written.error().context("failed to write native runtime configuration\nFile: " + path_text(fresh)));
  }

  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    // The previous record is kept as a second name of the same file, and the
    // new one replaces `runtime.json` in one rename: at no moment is there no
    // record, whenever the program stops.
    ::unlink(backup.c_str());  // an older backup; a failure does not matter
    // Where a hard link cannot be made, the old record is renamed instead, and until the next
    // rename succeeds only the backup name exists. read_runtime_config covers that gap by looking
    // at the backup.
    if (::link(target.c_str(), backup.c_str()) != 0) {
      if (auto kept = rename_with_retry(target, backup, clock); !kept) {
        return fail(rename_error(kept.error(), "failed to preserve previous native runtime selection", target, backup));
      }
    }
    if (auto placed = rename_with_retry(fresh, target, clock); !placed) {
      // After a successful link the target still stands and needs no repair; it is missing only
      // when the old record was renamed away.
      if (::stat(target.c_str(), &info) != 0) ::rename(backup.c_str(), target.c_str());  // put the previous record back
      sync_folder(root);
      return fail(rename_error(placed.error(), "failed to activate native runtime configuration", fresh, target));
    }
    ::unlink(backup.c_str());
    sync_folder(root);
    return {};
  }

  // No earlier record exists on this path, so there is nothing to back up or restore.
  if (auto placed = rename_with_retry(fresh, target, clock); !placed) {
    return fail(rename_error(placed.error(), "failed to activate native runtime configuration", fresh, target));
  }
  sync_folder(root);
  return {};
}

}  // namespace quenari::installer
