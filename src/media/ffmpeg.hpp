#pragma once
// Finding and running ffmpeg (and ffprobe) for the media commands. Each run
// looks the program up afresh; a shipped ffmpeg is kept as a working copy in
// the data root's `bin` folder, else the system's ffmpeg is used.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/data_root_fn.hpp"

namespace quenari::media {

/// The ffmpeg to run: `bin/ffmpeg` in the data root, refreshed from the
/// shipped resource when that differs in size or modification time; the bare
/// name "ffmpeg" (found through PATH) when nothing ships or no copy can be
/// made. Never fails.
std::filesystem::path resolve_ffmpeg(const DataRootFn& data_root);

/// The ffprobe to run: the one shipped beside ffmpeg, else "ffprobe" through PATH.
std::filesystem::path resolve_ffprobe();

/// The audiobook cover shipped with the application, when there is one.
std::optional<std::filesystem::path> default_audiobook_cover();

/// A path as ffmpeg must read it: a `file:` URL, so that a name beginning
/// with "-" or naming a protocol stays a local file.
std::string file_url(const std::filesystem::path& path);

/// How an ffmpeg run ended.
struct FfmpegOutcome {
  enum class Kind { NotRun, Failed, Succeeded };
  Kind kind = Kind::NotRun;
  /// NotRun: the system's error text. Failed: ffmpeg's reason, picked from
  /// its standard error (see `ffmpeg_reason`; may be empty). The whole of
  /// what it wrote goes to the log. A run that ends with code 0 after failing
  /// to write the end of its output (a full disk) has Failed.
  std::string detail;

  bool succeeded() const { return kind == Kind::Succeeded; }
};

/// Runs `program` with `args` in order (no shell, standard input from
/// /dev/null, standard output discarded, standard error collected whole) and
/// waits for its end without holding a thread.
asio::awaitable<FfmpegOutcome> run_ffmpeg(std::filesystem::path program, std::vector<std::string> args);

/// Runs several ffmpeg command lines, a few at a time; the outcomes are in
/// the order of `arg_lists`.
asio::awaitable<std::vector<FfmpegOutcome>> run_ffmpeg_each(std::filesystem::path program,
                                                            std::vector<std::vector<std::string>> arg_lists);

/// ffmpeg's own reason for a failure, from everything it wrote to standard
/// error (decoded leniently), without the banner (version, build,
/// configuration, library versions), the descriptions of inputs and outputs,
/// the progress lines and the encoders' closing statistics: the lines that
/// carry an error text ("No space left on device", "Invalid data found when
/// processing input"), the first of each; without such a line its last few
/// lines, less the closing "Conversion failed!". When nothing else is left,
/// the last lines of what follows the banner; trimmed of white space.
std::string ffmpeg_reason(std::string_view output);

/// "{sentence}: {detail}", or "{sentence}." when the detail is empty.
std::string failure_message(std::string_view sentence, const FfmpegOutcome& outcome);

}  // namespace quenari::media
