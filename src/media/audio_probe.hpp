#pragma once
// What ffprobe says about audio files: the real length of each and the shape
// of its first audio stream, so that a merge can mark chapters where they
// really are and can tell when its chapters do not share one format.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

namespace quenari::media {

struct AudioProbe {
  /// ffprobe could not be run (started, read or waited for): the system's
  /// error text. Nothing is known about the file then.
  std::optional<std::string> not_run;
  std::optional<double> duration_seconds;
  /// The first audio stream; an empty codec when there is none or the file could not be read.
  std::string codec;
  std::string sample_format;
  int sample_rate = 0;
  int channels = 0;

  bool has_audio() const { return !codec.empty(); }
  bool same_shape(const AudioProbe& other) const {
    return codec == other.codec && sample_format == other.sample_format && sample_rate == other.sample_rate &&
           channels == other.channels;
  }
};

/// The probe of ffprobe's JSON answer (`-show_entries` of stream and format).
AudioProbe read_probe_answer(std::string_view json);

/// Probes every file with `ffprobe`, a few at a time; a file that cannot be
/// read gives an empty probe, one ffprobe could not be run for a probe with
/// `not_run`. The answers are in the order of `paths`.
asio::awaitable<std::vector<AudioProbe>> probe_audio_files(std::filesystem::path ffprobe,
                                                           std::vector<std::filesystem::path> paths);

}  // namespace quenari::media
