#pragma once
// Plain file access for the interface, which a web page lacks: writing a file
// the user chose, keeping audio in the scratch folder, reading a file back,
// and deleting files the application made.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/data_root_fn.hpp"
#include "core/error.hpp"
#include "core/json_fields.hpp"

namespace quenari::media {

struct SaveFileRequest {
  std::string path;
  std::vector<std::uint8_t> bytes;
  static constexpr auto fields() {
    return std::tuple{field("path", &SaveFileRequest::path), field("bytes", &SaveFileRequest::bytes)};
  }
};

struct SaveTempRequest {
  std::string filename;
  std::vector<std::uint8_t> bytes;
  static constexpr auto fields() {
    return std::tuple{field("filename", &SaveTempRequest::filename), field("bytes", &SaveTempRequest::bytes)};
  }
};

struct DeleteFilesRequest {
  std::vector<std::string> paths;
  static constexpr auto fields() { return std::tuple{field("paths", &DeleteFilesRequest::paths)}; }
};

/// Writes the whole file, creating its folders; an existing file is replaced
/// only once the new content is completely written.
Status save_audio_file(const SaveFileRequest& request);

/// Writes the bytes as `recordings/<sanitized name>` in the scratch folder
/// ("recording.wav" for an empty name); answers the path.
Result<std::string> save_temp_audio_file(const SaveTempRequest& request);

/// The whole file's bytes.
Result<std::vector<std::uint8_t>> read_audio_file(const std::string& path);

/// Removes the listed files, skipping missing ones. Every path is checked
/// before anything is removed: a file outside the application's own folders
/// refuses the whole call. Stops at the first removal that fails.
Status delete_audio_files(const DeleteFilesRequest& request, const DataRootFn& data_root);

}  // namespace quenari::media
