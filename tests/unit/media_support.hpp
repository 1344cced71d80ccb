#pragma once
// A private world for one media test: a data root, a runtime folder (so the
// scratch folder is the test's own), fake programs put first on PATH, and
// fixtures made and checked with the real ffmpeg and ffprobe.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "media/conversions.hpp"
#include "platform/process.hpp"
#include "installer_support.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace quenari::test {

class MediaSandbox {
 public:
  MediaSandbox()
      : runtime_(make_runtime_dir(tmp_.path())),
        xdg_("XDG_RUNTIME_DIR", runtime_.string()),
        fakes_(tmp_.path() / "bin") {
    std::filesystem::create_directories(data_root());
  }

  const std::filesystem::path& dir() const { return tmp_.path(); }
  std::filesystem::path data_root() const { return tmp_.path() / "data"; }
  std::filesystem::path scratch() const { return runtime_ / "Quenari"; }
  media::MediaContext context() const {
    return {[root = data_root()]() -> Result<std::filesystem::path> { return root; }};
  }

  /// A shell script among the fake programs, which come first on PATH.
  void fake_program(const std::string& name, const std::string& body) { fakes_.add(name, body + "\n"); }
  /// Leaves only the fake programs on PATH (none at all when there are none).
  void hide_system_programs() { ::setenv("PATH", fakes_.folder().c_str(), 1); }

 private:
  static std::filesystem::path make_runtime_dir(const std::filesystem::path& base) {
    const auto dir = base / "run";
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    return dir;
  }

  TempDir tmp_;
  std::filesystem::path runtime_;
  ScopedEnv xdg_;
  FakePrograms fakes_;
};

/// Runs the real ffmpeg to make a fixture: ffmpeg -v error -y {args} {out}.
inline void make_media(const std::filesystem::path& out, const std::vector<std::string>& args) {
  platform::ProcessOptions options;
  options.program = "/usr/bin/ffmpeg";
  options.args = {"-v", "error", "-y"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.args.push_back(out.string());
  auto run = platform::run_captured(options);
  ASSERT_TRUE(run && run->status.exited && run->status.code == 0) << (run ? run->err : run.error().message());
}

/// A sine tone of `seconds` at `rate` Hz, encoded by `codec` args into `out`.
inline void make_tone(const std::filesystem::path& out, double seconds, int frequency = 440, int rate = 44100,
                      const std::vector<std::string>& codec = {}) {
  std::vector<std::string> args{"-f", "lavfi", "-i",
                                "sine=frequency=" + std::to_string(frequency) + ":sample_rate=" + std::to_string(rate) +
                                    ":duration=" + std::to_string(seconds)};
  args.insert(args.end(), codec.begin(), codec.end());
  make_media(out, args);
}

/// What ffprobe says about a file: its format, streams and chapters.
inline Json probe_media(const std::filesystem::path& file) {
  platform::ProcessOptions options;
  options.program = "/usr/bin/ffprobe";
  options.args = {"-v", "error", "-show_format", "-show_streams", "-show_chapters", "-of", "json", file.string()};
  auto run = platform::run_captured(options);
  if (!run || run->status.code != 0) return Json();
  return Json::parse(run->out, nullptr, false);
}

inline double number_of(const Json& value) { return value.is_string() ? std::stod(value.get<std::string>()) : value.get<double>(); }

inline double media_duration(const Json& probe) { return number_of(probe["format"]["duration"]); }

/// How long the audio really plays: every sample decoded and counted (a
/// timeline with gaps in it still reports its full duration).
inline double decoded_seconds(const std::filesystem::path& file) {
  platform::ProcessOptions options;
  options.program = "/usr/bin/ffmpeg";
  options.args = {"-v", "quiet", "-i", file.string(), "-map", "0:a:0", "-ac", "1", "-ar", "8000", "-f", "s16le", "-"};
  auto run = platform::run_captured(options);
  return run ? static_cast<double>(run->out.size()) / 2 / 8000 : 0;
}

/// The codec names of the file's streams, in order.
inline std::vector<std::string> stream_codecs(const Json& probe) {
  std::vector<std::string> codecs;
  for (const auto& stream : probe["streams"]) {
    if (stream.value("codec_type", "") == "data") continue;  // the chapter track of MP4 files
    codecs.push_back(stream.value("codec_name", "?"));
  }
  return codecs;
}

}  // namespace quenari::test
