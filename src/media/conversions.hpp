#pragma once
// The three ffmpeg conversions of single files: an audio file transcoded into
// an export format, a video given a new sound track, and the sound of any
// media file extracted into a mono WAV in the scratch folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/data_root_fn.hpp"
#include "core/error.hpp"
#include "core/json_fields.hpp"

namespace quenari::media {

/// What the media commands take from outside.
struct MediaContext {
  DataRootFn data_root;
};

/// The refusal of a destination that names a source file (writing it would
/// destroy what is being read).
inline constexpr const char* kDestinationIsSource =
    "The destination is one of the source files; choose another file name.";

struct TranscodeRequest {
  std::string source_path;
  std::string destination_path;
  std::string format;
  bool delete_source = false;
  std::optional<std::uint32_t> bitrate_kbps;
  static constexpr auto fields() {
    return std::tuple{field("sourcePath", &TranscodeRequest::source_path),
                      field("destinationPath", &TranscodeRequest::destination_path),
                      field("format", &TranscodeRequest::format),
                      field("deleteSource", &TranscodeRequest::delete_source),
                      field("bitrateKbps", &TranscodeRequest::bitrate_kbps)};
  }
};

struct VideoExportRequest {
  std::string source_video_path;
  std::string audio_path;
  std::string destination_path;
  std::optional<std::uint32_t> bitrate_kbps;
  static constexpr auto fields() {
    return std::tuple{field("sourceVideoPath", &VideoExportRequest::source_video_path),
                      field("audioPath", &VideoExportRequest::audio_path),
                      field("destinationPath", &VideoExportRequest::destination_path),
                      field("bitrateKbps", &VideoExportRequest::bitrate_kbps)};
  }
};

struct ExtractRequest {
  std::string source_path;
  static constexpr auto fields() { return std::tuple{field("sourcePath", &ExtractRequest::source_path)}; }
};

/// Converts the source into the destination's format; answers the destination path.
asio::awaitable<Result<std::string>> transcode_audio_file(TranscodeRequest request, MediaContext context);

/// Writes the video with its picture copied and the audio file as its only
/// sound (AAC), as long as the picture: a shorter sound is padded with
/// silence, a longer one cut at the picture's end. Answers the destination path.
asio::awaitable<Result<std::string>> export_video_with_audio(VideoExportRequest request, MediaContext context);

/// Writes the source's sound as a mono 44.1 kHz 16-bit WAV in the scratch
/// folder `media`; answers its path.
asio::awaitable<Result<std::string>> extract_media_audio(ExtractRequest request, MediaContext context);

/// The ffmpeg argument lists of the three conversions.
std::vector<std::string> transcode_arguments(const std::filesystem::path& source,
                                             const std::vector<std::string>& codec_args,
                                             const std::filesystem::path& output);
/// How an exported video carries its picture: copied unchanged, or encoded
/// anew as H.264 when the destination's format cannot hold the source's codec
/// (VP8 or Theora into MP4).
enum class Picture { Copied, Encoded };
std::vector<std::string> video_export_arguments(const std::filesystem::path& video, const std::filesystem::path& audio,
                                                std::uint32_t bitrate_kbps, const std::filesystem::path& output,
                                                Picture picture = Picture::Copied);
std::vector<std::string> extract_arguments(const std::filesystem::path& source, const std::filesystem::path& output);
/// The source's sound as 16-bit PCM WAV with `channels` channels at `sample_rate` Hz.
std::vector<std::string> pcm_wav_arguments(const std::filesystem::path& source, int channels, int sample_rate,
                                           const std::filesystem::path& output);

}  // namespace quenari::media
