#include "media/ffmpeg.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "media/media_names.hpp"
#include "media/program_run.hpp"
#include "platform/paths.hpp"

namespace quenari::media {
namespace fs = std::filesystem;

namespace {

/// The first existing `relative` path in the application's resource folder.
std::optional<fs::path> shipped_resource(const fs::path& relative) {
  auto resources = platform::resource_dir();
  if (!resources) return std::nullopt;
  for (const fs::path& candidate : {*resources / "resources" / relative, *resources / relative}) {
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

/// The working copy is current: same size and modification time as the shipped file.
bool copy_is_current(const fs::path& shipped, const fs::path& copy) {
  std::error_code ec;
  const auto copy_size = fs::file_size(copy, ec);
  if (ec || copy_size != fs::file_size(shipped, ec) || ec) return false;
  const auto copy_time = fs::last_write_time(copy, ec);
  return !ec && copy_time == fs::last_write_time(shipped, ec) && !ec;
}

/// Replaces `copy` with the shipped file through a temporary name, so a run of
/// the old copy is never disturbed and no half copy is ever run.
bool refresh_copy(const fs::path& shipped, const fs::path& copy) {
  std::string pattern = (copy.parent_path() / ("." + copy.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  const fs::path temp = pattern;
  std::error_code ec;
  fs::copy_file(shipped, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::last_write_time(temp, fs::last_write_time(shipped, ec), ec);
  if (!ec) fs::permissions(temp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec, ec);
  if (!ec) fs::rename(temp, copy, ec);
  if (ec) fs::remove(temp, ec);
  return !ec;
}

/// Standard output is not used; standard error is what the commands report.
platform::ProcessOptions ffmpeg_options(fs::path program, std::vector<std::string> args) {
  platform::ProcessOptions options;
  options.program = std::move(program);
  options.args = std::move(args);
  options.stdout_mode = platform::StreamMode::Null;
  options.stderr_mode = platform::StreamMode::Pipe;
  return options;
}

/// The lines of ffmpeg's standard error; progress lines end in a carriage return.
std::vector<std::string_view> output_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= output.size()) {
    const size_t end = std::min(output.find_first_of("\r\n", start), output.size());
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool is_indented(std::string_view line) { return line.starts_with(' ') || line.starts_with('\t'); }

/// A line that tells what ffmpeg is doing rather than what went wrong: the
/// indented details of the banner and of each input and output, their
/// headings, the stream mapping and the progress and summary lines.
bool is_information(std::string_view line) {
  static constexpr std::array<std::string_view, 8> headings{
      "ffmpeg version ", "Input #", "Output #", "Stream mapping:", "Press [q]", "Guessed Channel Layout",
      "frame=", "size="};
  if (is_indented(line)) return true;
  for (const auto heading : headings) {
    if (line.starts_with(heading)) return true;
  }
  return line.starts_with("video:") && line.find("muxing overhead") != std::string_view::npos;
}

/// The message of a line a component writes, after its "[aac @ 0x55d0c4e1]" tag.
std::string_view without_component(std::string_view line) {
  if (!line.starts_with('[')) return line;
  const size_t close = line.find("] ");
  if (close == std::string_view::npos || line.substr(0, close).find(" @ ") == std::string_view::npos) return line;
  return line.substr(close + 2);
}

/// The statistics encoders and muxers print when they close, failed run or
/// not: the AAC encoder's "Qavg", x264's frame and macroblock summaries, the
/// MP4 muxer's second pass.
bool is_statistics(std::string_view line) {
  static constexpr std::array<std::string_view, 19> starts{
      "Qavg:", "frame I:", "frame P:", "frame B:", "consecutive B-frames:", "mb I ", "mb P ", "mb B ",
      "8x8 transform", "coded y,", "i16 v,h,", "i8 v,h,", "i4 v,h,", "i8c dc,", "Weighted P-Frames:", "ref P ",
      "ref B ", "kb/s:", "Starting second pass"};
  const std::string_view message = without_component(line);
  return std::any_of(starts.begin(), starts.end(), [&](std::string_view start) { return message.starts_with(start); });
}

/// The system's and ffmpeg's own error texts, as ffmpeg puts them after a
/// colon: what went wrong, as against the lines that only follow from it.
constexpr std::array<std::string_view, 25> kErrorTexts{
    "No space left on device", "Disk quota exceeded", "File too large", "Read-only file system",
    "Permission denied", "Operation not permitted", "No such file or directory", "Not a directory",
    "Is a directory", "Input/output error", "Invalid data found when processing input", "Invalid argument",
    "Too many open files", "Cannot allocate memory", "Broken pipe", "Connection refused", "Protocol not found",
    "Decoder not found", "Encoder not found", "Muxer not found", "Demuxer not found", "Filter not found",
    "Option not found", "Stream not found", "Bitstream filter not found"};

/// The error text a line carries, or an empty view.
std::string_view error_text_of(std::string_view line) {
  for (const auto error : kErrorTexts) {
    if (line.find(error) != std::string_view::npos) return error;
  }
  return {};
}

/// ffmpeg's closing line, which says only that the run failed.
constexpr std::string_view kConversionFailed = "Conversion failed!";

std::string joined(const std::vector<std::string>& lines, size_t first, size_t count) {
  std::string text;
  for (size_t i = first; i < lines.size() && i < first + count; ++i) {
    if (!text.empty()) text += '\n';
    text += lines[i];
  }
  return text;
}

constexpr size_t kReasonLines = 3;

std::string last_lines(const std::vector<std::string>& lines) {
  return joined(lines, lines.size() > kReasonLines ? lines.size() - kReasonLines : 0, kReasonLines);
}

/// The lines that carry an error text, the first of each text only (a full
/// disk fails the write, the trailer and the close alike).
std::vector<std::string> error_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> found;
  std::vector<std::string_view> texts;
  for (const auto& line : lines) {
    const auto error = error_text_of(line);
    if (error.empty() || std::find(texts.begin(), texts.end(), error) != texts.end()) continue;
    texts.push_back(error);
    found.push_back(line);
  }
  return found;
}

/// ffmpeg 5 ends with code 0 when writing the end of its output (the
/// trailer, or the last buffer when it closes the file) fails, as on a full
/// disk; the file it leaves is incomplete all the same.
bool output_left_incomplete(std::string_view output) {
  for (const auto line : output_lines(output)) {
    if (line.starts_with("Error writing trailer of ") || line.starts_with("Error closing file ")) return true;
  }
  return false;
}

FfmpegOutcome outcome_of(const Result<ProgramRun>& run) {
  if (!run) return {FfmpegOutcome::Kind::NotRun, run.error().message()};
  if (run->succeeded() && !output_left_incomplete(run->output)) return {FfmpegOutcome::Kind::Succeeded, {}};
  const std::string output = text::sanitize_utf8(run->output);
  logging::get("quenari_windows::media")
      ->warn("ffmpeg failed ({}); it wrote:\n{}", run->status.describe(), output);
  return {FfmpegOutcome::Kind::Failed, ffmpeg_reason(output)};
}

}  // namespace

fs::path resolve_ffmpeg(const DataRootFn& data_root) {
  const fs::path fallback = "ffmpeg";
  const auto shipped = shipped_resource(fs::path("ffmpeg") / "ffmpeg");
  if (!shipped || !data_root) return fallback;
  auto root = data_root();
  if (!root) return fallback;
  const fs::path bin = *root / "bin";
  std::error_code ec;
  fs::create_directories(bin, ec);
  if (ec) return fallback;
  const fs::path copy = bin / "ffmpeg";
  if (!fs::exists(*shipped, ec)) return copy;  // gone since the lookup: keep what is there
  if (!copy_is_current(*shipped, copy) && !refresh_copy(*shipped, copy)) return fallback;
  return copy;
}

fs::path resolve_ffprobe() {
  return shipped_resource(fs::path("ffmpeg") / "ffprobe").value_or(fs::path("ffprobe"));
}

std::optional<fs::path> default_audiobook_cover() {
  return shipped_resource(fs::path("images") / "audiobook-cover.jpg");
}

std::string file_url(const fs::path& path) { return "file:" + path.string(); }

asio::awaitable<FfmpegOutcome> run_ffmpeg(fs::path program, std::vector<std::string> args) {
  co_return outcome_of(co_await run_program(ffmpeg_options(std::move(program), std::move(args))));
}

asio::awaitable<std::vector<FfmpegOutcome>> run_ffmpeg_each(fs::path program,
                                                            std::vector<std::vector<std::string>> arg_lists) {
  std::vector<platform::ProcessOptions> programs;
  for (auto& args : arg_lists) programs.push_back(ffmpeg_options(program, std::move(args)));
  const auto runs = co_await run_programs(std::move(programs));
  std::vector<FfmpegOutcome> outcomes;
  for (const auto& run : runs) outcomes.push_back(outcome_of(run));
  co_return outcomes;
}

std::string ffmpeg_reason(std::string_view output) {
  std::vector<std::string> reasons;
  std::vector<std::string> after_banner;
  bool in_banner = false;
  for (const auto line : output_lines(output)) {
    in_banner = line.starts_with("ffmpeg version ") || (in_banner && is_indented(line));
    std::string trimmed = trim_white_space(line);
    if (in_banner || trimmed.empty()) continue;
    if (!is_information(line) && !is_statistics(line)) reasons.push_back(trimmed);
    after_banner.push_back(std::move(trimmed));
  }
  if (auto errors = error_lines(reasons); !errors.empty()) return joined(errors, 0, kReasonLines);
  if (reasons.size() > 1 && reasons.back() == kConversionFailed) reasons.pop_back();
  return last_lines(reasons.empty() ? after_banner : reasons);
}

std::string failure_message(std::string_view sentence, const FfmpegOutcome& outcome) {
  if (outcome.detail.empty()) return std::string(sentence) + ".";
  return std::string(sentence) + ": " + outcome.detail;
}

}  // namespace quenari::media
