#pragma once
// The audiobook export: the chapter audio files joined in order into one
// M4B, M4A, MP3 or WAV file, with the book title, chapter marks (M4B, M4A)
// and a cover picture (not WAV, whose container cannot hold one).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_fields.hpp"
#include "media/audio_probe.hpp"
#include "media/conversions.hpp"
#include "media/ffmetadata.hpp"

namespace quenari::media {

/// A chapter as the interface sends it: {"title", "durationSeconds"} (other
/// keys ignored) or the pair [title, duration]. Answers why it does not
/// decode, in the JSON reader's words, or nothing.
std::optional<std::string> decode_json(const Json& value, AudiobookChapterExport& out);

struct MergeRequest {
  std::vector<std::string> source_paths;
  std::string destination_path;
  std::string format;
  std::optional<std::uint32_t> bitrate_kbps;
  std::optional<std::string> title;
  std::optional<std::vector<AudiobookChapterExport>> chapters;
  std::optional<std::string> cover_path;
  static constexpr auto fields() {
    return std::tuple{field("sourcePaths", &MergeRequest::source_paths),
                      field("destinationPath", &MergeRequest::destination_path),
                      field("format", &MergeRequest::format),
                      field("bitrateKbps", &MergeRequest::bitrate_kbps),
                      field("title", &MergeRequest::title),
                      field("chapters", &MergeRequest::chapters),
                      field("coverPath", &MergeRequest::cover_path)};
  }
};

/// Joins the chapters into the destination (replaced only once the new book
/// is complete); answers the destination path.
asio::awaitable<Result<std::string>> merge_audio_files(MergeRequest request, MediaContext context);

/// The concat list: a "file" line per source (which must be absolute) and,
/// where `durations` has an entry, a "duration" line after it.
std::string concat_list_text(const std::vector<std::filesystem::path>& sources, const std::vector<double>& durations);

/// What one merge puts on ffmpeg's command line.
struct MergePlan {
  std::filesystem::path concat_list;
  std::optional<std::filesystem::path> metadata;
  std::optional<std::filesystem::path> cover;
  std::vector<std::string> codec_args;
  std::optional<std::string> title;
  bool ipod = false;  // M4B: the ipod muxer
  std::filesystem::path output;
  /// Chapter titles given on the command line, by chapter index (from 0),
  /// over those of the metadata file (see `titles_ending_in_backslash`).
  std::vector<std::pair<std::size_t, std::string>> chapter_titles;
};

std::vector<std::string> merge_arguments(const MergePlan& plan);

/// The sample rate and channel count a book is written with.
struct AudioShape {
  int sample_rate = 0;
  int channels = 0;
  bool operator==(const AudioShape&) const = default;
};

/// The shape most chapters have (the earliest one's among equals), at most
/// 48 kHz and 2 channels: one odd chapter does not set the whole book's.
AudioShape book_shape(const std::vector<AudioProbe>& probes);

}  // namespace quenari::media
