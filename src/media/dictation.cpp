/*
 * Turns a recording into text with two child processes, and picks the language the second one
 * listens for. The request passes through ffmpeg into a scratch WAV, whose path reaches the
 * recogniser through its environment; the recogniser's exit status and two output streams then
 * decide between text and error. Each step ends the call with its own message when it fails, so a
 * later step can rely on the earlier ones. The scratch file must outlive the recogniser's run.
 */
#include "media/dictation.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "core/text.hpp"
#include "media/conversions.hpp"
#include "media/ffmpeg.hpp"
#include "media/media_names.hpp"
#include "media/media_paths.hpp"
#include "media/output_files.hpp"
#include "media/program_run.hpp"
#include "platform/paths.hpp"

namespace quenari::media {
namespace fs = std::filesystem;

namespace {

/// Lower case as far as the table below can tell: ASCII letters, and the
/// Kelvin sign, the one character outside ASCII whose lower case is ASCII ("k").
std::string lower_for_matching(std::string_view text) {
  static constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Near the end `substr` gives a shorter view, which cannot match, so no byte past the text is
    // read.
    if (text.substr(i, kKelvinSign.size()) == kKelvinSign) {
      out.push_back('k');
      // The loop's own step moves past the third byte.
      i += kKelvinSign.size() - 1;
      continue;
    }
    const char c = text[i];
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

// Unused name slots stay empty views, which the lookup has to skip.
struct CultureNames {
  std::string_view culture;
  std::array<std::string_view, 4> names;
};

// Names must be written in lower case, because the key is lowered before an exact comparison.
constexpr std::array<CultureNames, 9> kCultures{{
    {"en-US", {"en", "english", "british english", "american english"}},
    {"fr-FR", {"fr", "french"}},
    {"de-DE", {"de", "german"}},
    {"es-ES", {"es", "spanish"}},
    {"it-IT", {"it", "italian"}},
    {"pt-BR", {"pt", "portuguese"}},
    {"ja-JP", {"ja", "japanese"}},
    {"zh-CN", {"zh", "chinese", "mandarin chinese"}},
    {"ko-KR", {"ko", "korean"}},
}};

// Trimming means output of nothing but line breaks counts as empty in the checks below.
std::string decoded(const std::string& bytes) { return trim_white_space(text::sanitize_utf8(bytes)); }

/// The answer from the recogniser's finished run.
Result<std::string> recognizer_answer(const LimitedRun& run) {
  const std::string out = decoded(run.out);
  // The code counts only when the program exited by itself, so both conditions are needed.
  if (!(run.status.exited && run.status.code == 0)) {
    // Standard error is the preferred reason, then standard output, then a fixed sentence, so a
    // failure never has an empty message.
    if (std::string err = decoded(run.err); !err.empty()) return fail(std::move(err));
    if (!out.empty()) return fail(out);
    return fail("Speech recognition failed.");
  }
  if (out.empty()) return fail("Speech recognition did not detect any speech in the reference audio.");
  return out;
}

}  // namespace

fs::path recognizer_program() {
  if (auto self = platform::executable_path()) {
    const fs::path beside = self->parent_path() / kRecognizerProgram;
    // The error code overload keeps a failing lookup from throwing; it falls through to the bare
    // name.
    std::error_code ec;
    if (fs::exists(beside, ec)) return beside;
  }
  return kRecognizerProgram;
}

// Matches whole names only: " French " is trimmed and lowered to "french" and gives "fr-FR", while
// "fr-CA" equals no name and gives "en-US".
std::string speech_culture_for_language(const std::optional<std::string>& language) {
  const std::string key = lower_for_matching(trim_white_space(language.value_or("")));
  for (const auto& entry : kCultures) {
    for (std::string_view name : entry.names) {
      // Without the empty check a blank language would match the first unused slot, in the French
      // row.
      if (!name.empty() && name == key) return std::string(entry.culture);
    }
  }
  return "en-US";
}

asio::awaitable<Result<std::string>> transcribe_reference_audio(DictationRequest request, DictationContext context) {
  const fs::path source = request.source_path;
  // Checked before any scratch file is made or program started.
  if (!input_exists(source)) co_return fail("Reference audio file does not exist.");
  auto folder = scratch_folder("transcription");
  if (!folder) co_return fail(folder.error());
  // Removed however the call ends: a private copy of someone's voice serves nobody once answered.
  auto converted = ScratchFile::create(*folder, "reference", ".wav");
  if (!converted) co_return fail(converted.error());

  const auto conversion =
      co_await run_ffmpeg(resolve_ffmpeg(context.data_root), pcm_wav_arguments(source, 1, 16000, converted->path()));
  if (conversion.kind == FfmpegOutcome::Kind::NotRun) {
    co_return fail("Failed to convert reference audio for transcription: " + conversion.detail);
  }
  if (conversion.kind == FfmpegOutcome::Kind::Failed) {
    co_return fail(failure_message("Failed to convert reference audio to WAV for transcription", conversion));
  }

  platform::ProcessOptions recognizer;
  recognizer.program = context.recognizer;
  recognizer.env = {{"QUENARI_AUDIO_PATH", converted->path().string()},
                    {"QUENARI_SPEECH_CULTURE", speech_culture_for_language(request.language)}};
  // The limit covers this run alone; the conversion above has none here.
  const LimitedRun run = co_await run_program_within(std::move(recognizer), context.limit);
  // Status and output are read only after Finished; the other kinds answer at once.
  switch (run.kind) {
    case LimitedRun::Kind::NotStarted:
      co_return fail("Failed to start the speech recognizer: " + run.error);
    case LimitedRun::Kind::WaitFailed:
      co_return fail("Speech recognition failed: " + run.error);
    case LimitedRun::Kind::TimedOut:
      co_return fail("Speech recognition timed out while reading the reference audio.");
    case LimitedRun::Kind::Finished:
      break;
  }
  co_return recognizer_answer(run);
}

}  // namespace quenari::media
