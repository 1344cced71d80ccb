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

FfmpegOutcome outcome_of(const Result<ProgramRun>& run) {
  if (!run) return {FfmpegOutcome::Kind::NotRun, run.error().message()};
  if (run->succeeded()) return {FfmpegOutcome::Kind::Succeeded, {}};
  const std::string output = text::sanitize_utf8(run->output);
  logging::get("quenari_windows::media")
      ->warn("ffmpeg failed ({}); it wrote:\n{}", run->status.describe(), output);
  return {FfmpegOutcome::Kind::Failed, ffmpeg_reason(output)};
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

std::string last_lines(const std::vector<std::string>& lines) {
  constexpr size_t kReasonLines = 3;
  std::string text;
  for (size_t i = lines.size() > kReasonLines ? lines.size() - kReasonLines : 0; i < lines.size(); ++i) {
    if (!text.empty()) text += '\n';
    text += lines[i];
  }
  return text;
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
    if (!is_information(line)) reasons.push_back(trimmed);
    after_banner.push_back(std::move(trimmed));
  }
  return last_lines(reasons.empty() ? after_banner : reasons);
}

std::string failure_message(std::string_view sentence, const FfmpegOutcome& outcome) {
  if (outcome.detail.empty()) return std::string(sentence) + ".";
  return std::string(sentence) + ": " + outcome.detail;
}

}  // namespace quenari::media
