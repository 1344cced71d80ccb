/*
 * Saves, reads and deletes audio files on request. Both saving functions replace the target
 * through files::write_atomically, while deletion first checks the whole list against the
 * application's own folders and then removes. The functions keep no state between calls.
 */
#include "media/audio_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/files.hpp"
#include "core/text.hpp"
#include "media/media_names.hpp"
#include "media/media_paths.hpp"

namespace quenari::media {
namespace fs = std::filesystem;

namespace {

// Only a view of the bytes, without a copy, so the vector must outlive its use.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Status save_audio_file(const SaveFileRequest& request) {
  const fs::path path = request.path;
  if (auto folder = create_parent_folder(path); !folder) return folder;
  return files::write_atomically(path, as_text(request.bytes));
}

Result<std::string> save_temp_audio_file(const SaveTempRequest& request) {
  std::string name = sanitize_file_name(request.filename);
  // Tested after sanitizing, so a name of which nothing is left also gets the default.
  if (name.empty()) name = "recording.wav";
  auto folder = scratch_folder("recordings");
  if (!folder) return fail(folder.error());
  const fs::path path = *folder / name;
  if (auto written = files::write_atomically(path, as_text(request.bytes)); !written) return fail(written.error());
  return text::sanitize_utf8(path.string());
}

Result<std::vector<std::uint8_t>> read_audio_file(const std::string& path) {
  if (!input_exists(path)) return fail("Reference audio file could not be found.");
  auto content = files::read_all(path);
  if (!content) return fail(content.error());
  return std::vector<std::uint8_t>(content->begin(), content->end());
}

Status delete_audio_files(const DeleteFilesRequest& request, const DataRootFn& data_root) {
  std::vector<fs::path> present;
  std::vector<fs::path> own;
  for (const auto& text : request.paths) {
    const fs::path path = text;
    struct stat st{};
    // lstat looks at a link itself, so a link whose target is gone still counts as present and is
    // deleted.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) continue;  // already gone
    // Looked up at the first file that exists, so a list of missing files never needs the data
    // root.
    if (own.empty()) own = own_folders(data_root);
    if (!inside_folders(path, own)) return fail("Only files that Quenari made can be deleted: " + text);
    present.push_back(path);
  }
  // Starts only once every present path has passed; a file that vanished since then (ENOENT)
  // counts as deleted.
  for (const auto& path : present) {
    // unlink never removes a folder, and removes a link rather than what it points to.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(Error::from_errno(errno));
  }
  return {};
}

}  // namespace quenari::media
