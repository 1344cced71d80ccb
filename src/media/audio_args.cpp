/*
 * Turns the choice of format, bitrate and cover into ffmpeg codec names and arguments, without
 * shared state. audio_codec_args takes any bitrate as it is, so a user's choice has to go through
 * apply_bitrate_rule first.
 */
#include "media/audio_args.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "media/media_names.hpp"

namespace quenari::media {

Result<std::uint32_t> apply_bitrate_rule(std::optional<std::uint32_t> requested) {
  static constexpr std::array<std::uint32_t, 7> kAllowed{64, 96, 128, 160, 192, 256, 320};
  const std::uint32_t value = requested.value_or(kDefaultBitrateKbps);
  if (std::find(kAllowed.begin(), kAllowed.end(), value) == kAllowed.end()) return fail(kBitrateRefusal);
  return value;
}

Result<std::vector<std::string>> audio_codec_args(std::string_view format, std::uint32_t bitrate_kbps) {
  const std::string rate = std::to_string(bitrate_kbps) + "k";
  // "-vn" leaves out video streams, an embedded cover included; "+faststart" moves the index to
  // the front so that playback can begin before the whole file has arrived.
  if (format == "m4a" || format == "m4b") return std::vector<std::string>{"-vn", "-c:a", "aac", "-b:a", rate, "-movflags", "+faststart"};
  if (format == "mp3") return std::vector<std::string>{"-vn", "-c:a", "libmp3lame", "-b:a", rate};
  // Uncompressed PCM has no bitrate to choose, so bitrate_kbps is ignored.
  if (format == "wav") return std::vector<std::string>{"-vn", "-c:a", "pcm_s16le"};
  return fail("Unsupported audio format: " + std::string(format));
}

bool cover_is_png(const std::optional<std::string>& extension) {
  return extension && text::to_lower_ascii(*extension) == "png";
}

std::string cover_codec(const std::filesystem::path& path) {
  const std::string extension = extension_of(path);
  return cover_is_png(extension.empty() ? std::nullopt : std::optional(extension)) ? "png" : "mjpeg";
}

}  // namespace quenari::media
