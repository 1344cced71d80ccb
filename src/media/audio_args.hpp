#pragma once
// The encoder side of an ffmpeg command line: the output codec arguments of
// each export format, the bitrates a user may choose, and the codec of an
// attached cover picture.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quenari::media {

inline constexpr std::uint32_t kDefaultBitrateKbps = 192;
inline constexpr const char* kBitrateRefusal = "Audio bitrate must be 64, 96, 128, 160, 192, 256, or 320 kbps.";

/// The bitrate to encode at: 192 when none was given; a value outside
/// 64, 96, 128, 160, 192, 256 and 320 is refused with kBitrateRefusal.
Result<std::uint32_t> apply_bitrate_rule(std::optional<std::uint32_t> requested);

/// The ffmpeg output arguments of "m4a", "m4b", "mp3" or "wav" (matched
/// exactly); any other word fails with "Unsupported audio format: {format}".
Result<std::vector<std::string>> audio_codec_args(std::string_view format, std::uint32_t bitrate_kbps);

/// True when the cover's extension is "png" in any ASCII letter case.
bool cover_is_png(const std::optional<std::string>& extension);

/// The video codec a cover picture at `path` is encoded with: "png" or "mjpeg".
std::string cover_codec(const std::filesystem::path& path);

}  // namespace quenari::media
