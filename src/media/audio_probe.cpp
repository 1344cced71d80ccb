/*
 * Runs ffprobe on each file and reads its JSON answer into an AudioProbe. probe_audio_files builds
 * one command per path, awaits them together and gives each output to read_probe_answer, which
 * leaves unknown fields at their defaults instead of failing. A caller tells the outcomes apart by
 * `not_run` and by an empty codec.
 */
#include "media/audio_probe.hpp"

#include <cmath>
#include <cstdlib>

#include "core/json.hpp"
#include "media/ffmpeg.hpp"
#include "media/program_run.hpp"

namespace quenari::media {
namespace fs = std::filesystem;

namespace {

/// A number ffprobe writes as text ("12.345000"), or an integer.
std::optional<double> number_field(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (!it->is_string()) return std::nullopt;
  const std::string text = it->get<std::string>();
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod leaves `end` at the start when it finds no number, so "N/A" gives nothing while
  // "12.345000" gives 12.345. Infinity and NaN are dropped too.
  if (end == text.c_str() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A length of zero or less counts as unknown, which lets read_probe_answer fall back to the
// container's duration.
std::optional<double> positive(std::optional<double> value) {
  return value && *value > 0 ? value : std::nullopt;
}

std::string string_field(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

AudioProbe read_probe_answer(std::string_view json) {
  AudioProbe probe;
  if (json_nesting_error(json)) return probe;
  const Json answer = Json::parse(json, nullptr, false);
  // Text that does not parse gives a discarded value, which is not an object either, so this test
  // covers both cases.
  if (!answer.is_object()) return probe;
  if (const auto streams = answer.find("streams"); streams != answer.end() && streams->is_array() && !streams->empty() &&
                                                   streams->front().is_object()) {
    const Json& stream = streams->front();
    probe.duration_seconds = positive(number_field(stream, "duration"));
    probe.codec = string_field(stream, "codec_name");
    probe.sample_format = string_field(stream, "sample_fmt");
    probe.sample_rate = static_cast<int>(number_field(stream, "sample_rate").value_or(0));
    probe.channels = static_cast<int>(number_field(stream, "channels").value_or(0));
  }
  // The stream's own duration is preferred; the container's is used only when the stream gave
  // none.
  if (const auto format = answer.find("format"); !probe.duration_seconds && format != answer.end() && format->is_object()) {
    probe.duration_seconds = positive(number_field(*format, "duration"));
  }
  return probe;
}

// The parameters are taken by value so that the coroutine owns them while it is suspended; `paths`
// is used again after the await.
asio::awaitable<std::vector<AudioProbe>> probe_audio_files(fs::path ffprobe, std::vector<fs::path> paths) {
  std::vector<platform::ProcessOptions> programs;
  for (const auto& path : paths) {
    platform::ProcessOptions options;
    options.program = ffprobe;
    options.args = {"-v", "error", "-select_streams", "a:0", "-show_entries",
                    "stream=codec_name,sample_fmt,sample_rate,channels,duration:format=duration", "-of", "json",
                    file_url(path)};
    options.stdout_mode = platform::StreamMode::Pipe;
    options.stderr_mode = platform::StreamMode::Null;
    programs.push_back(std::move(options));
  }
  const auto runs = co_await run_programs(std::move(programs));
  // Sized by `paths`, so each file has an answer at its own index. A run that ended in failure
  // keeps the default probe: no codec, and `not_run` unset.
  std::vector<AudioProbe> probes(paths.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    if (!runs[i]) {
      probes[i].not_run = runs[i].error().message();
    } else if (runs[i]->succeeded()) {
      probes[i] = read_probe_answer(runs[i]->output);
    }
  }
  co_return probes;
}

}  // namespace quenari::media
