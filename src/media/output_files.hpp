#pragma once
// The files a media command writes. A result never replaces an existing file
// until it is complete: ffmpeg writes to a hidden temporary name beside the
// destination (with the destination's extension, which chooses the
// container), and only a finished run is renamed into place. Scratch files
// get names of their own that no other run can take.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quenari::media {

/// A temporary file standing in for `destination` until it is committed.
/// Dropped without a commit, it is removed and the destination is untouched.
class PendingOutput {
 public:
  /// Creates the temporary file in the destination's folder (which must exist).
  static Result<PendingOutput> reserve(const std::filesystem::path& destination);

  PendingOutput(PendingOutput&& other) noexcept;
  PendingOutput& operator=(PendingOutput&&) = delete;
  ~PendingOutput();

  const std::filesystem::path& path() const { return temp_; }
  /// Renames the finished file over the destination. Failures carry the system's error text.
  Status commit();
  /// `text` with the temporary's name put back as the destination's, for messages.
  std::string with_destination_name(std::string text) const;

 private:
  PendingOutput(std::filesystem::path destination, std::filesystem::path temp)
      : destination_(std::move(destination)), temp_(std::move(temp)) {}

  std::filesystem::path destination_;
  std::filesystem::path temp_;
  bool done_ = false;
};

/// The destination file name that a PendingOutput's temporary name stands
/// for: ".NAME.XXXXXX.EXT" gives NAME, where NAME has the extension EXT and
/// XXXXXX are six ASCII letters or digits. Nothing for any other name.
std::optional<std::string> pending_output_destination(std::string_view temporary_name);

/// Removes from `folder` the temporary files of PendingOutputs that no run of
/// this process holds (what a run killed part way leaves behind), for the
/// destination names `wanted` accepts. Only regular files go; the folder's
/// other entries stay. Answers how many were removed.
int remove_abandoned_outputs(const std::filesystem::path& folder,
                             const std::function<bool(const std::string& destination)>& wanted);

/// A scratch file with a name of its own, removed when dropped unless kept.
class ScratchFile {
 public:
  /// Creates `{folder}/{stem}-{unix millis}{extension}` empty, adding "-2",
  /// "-3"… when a run in the same millisecond holds that name.
  static Result<ScratchFile> create(const std::filesystem::path& folder, std::string_view stem,
                                    std::string_view extension);

  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&&) = delete;
  ~ScratchFile();

  const std::filesystem::path& path() const { return path_; }
  /// Leaves the file in place when this object goes.
  void keep() { kept_ = true; }

 private:
  explicit ScratchFile(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace quenari::media
