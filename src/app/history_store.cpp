#include "app/history_store.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <mutex>

#include "app/data_root.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"

namespace quenari::app {
namespace fs = std::filesystem;

namespace {

/// One archive operation at a time: a load that sets a damaged file aside must
/// never move away an archive a concurrent save has just put in place.
std::mutex& archive_mutex() {
  static std::mutex mutex;
  return mutex;
}

/// Why `text` is not a JSON array, in the JSON reader's words; nothing when it is one.
std::optional<std::string> json_array_problem(const std::string& text) {
  // A sound archive (the common case) is checked in one pass; the reader below only names what is wrong.
  if (is_json_array_text(text)) return std::nullopt;
  if (text.starts_with("\xEF\xBB\xBF")) return "expected value at line 1 column 1";
  if (auto too_deep = json_nesting_error(text)) return too_deep;
  try {
    const Json parsed = Json::parse(text);
    if (!parsed.is_array()) {
      return std::string("invalid type: ") + (parsed.is_object() ? "map" : parsed.type_name()) + ", expected a sequence";
    }
    return std::nullopt;
  } catch (const Json::parse_error& error) {
    std::string message = error.what();
    if (const auto bracket = message.find("] "); message.starts_with("[json.exception") && bracket != std::string::npos) {
      message.erase(0, bracket + 2);
    }
    return message;
  }
}

bool rename_no_replace(const fs::path& from, const fs::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

Status save_history_archive(const fs::path& archive, const std::string& entries) {
  if (auto problem = json_array_problem(entries)) return fail("invalid history archive payload: " + *problem);
  std::lock_guard lock(archive_mutex());
  if (auto written = files::write_atomically(archive, entries); !written) return fail(written.error());
  return {};
}

fs::path free_corrupt_path(const fs::path& archive) {
  const fs::path folder = archive.parent_path();
  const std::string stem = archive.stem().string();  // "history-archive"
  fs::path candidate = folder / (archive.filename().string() + ".corrupt");
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    candidate = folder / (stem + "." + std::to_string(n) + ".json.corrupt");
  }
  return candidate;
}

Result<std::string> load_history_archive(const fs::path& archive) {
  std::lock_guard lock(archive_mutex());
  std::error_code ec;
  const fs::file_status status = fs::status(archive, ec);
  if (ec || !fs::exists(status)) return std::string("[]");

  auto text = files::read_all(archive);
  if (!text) return fail(text.error());
  // A sound archive is well-formed UTF-8 by that check alone; the slower checks below say what is wrong with another.
  if (is_json_array_text(*text)) return std::move(*text);
  if (!text::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  if (!json_array_problem(*text)) return std::move(*text);

  // Set the damaged archive aside, keeping any earlier damaged copy.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (rename_no_replace(archive, free_corrupt_path(archive)) || errno != EEXIST) break;
  }
  logging::get("quenari_windows::history_store")->warn("history archive was damaged and has been set aside");
  return std::string("[]");
}


}  // namespace quenari::app
