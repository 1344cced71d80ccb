#pragma once
// Reference audio dictation: a recording converted by ffmpeg into a 16 kHz
// mono WAV in the scratch folder, then turned into text by the local speech
// recogniser program, all on this machine and without the speech engine.
//
// The recogniser's contract: it reads the WAV path from QUENARI_AUDIO_PATH
// and the culture name from QUENARI_SPEECH_CULTURE; it prints the text as one
// line and exits 0, or prints its failure as one line to standard error and
// exits 1.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include <asio/awaitable.hpp>

#include "core/data_root_fn.hpp"
#include "core/error.hpp"
#include "core/json_fields.hpp"

namespace quenari::media {

/// The recogniser program, built beside the host.
inline constexpr const char* kRecognizerProgram = "quenari-speech-recognizer";
/// The longest a recogniser run may take, its start-up included.
inline constexpr std::chrono::seconds kRecognizerLimit{90};

struct DictationRequest {
  std::string source_path;
  std::optional<std::string> language;
  static constexpr auto fields() {
    return std::tuple{field("sourcePath", &DictationRequest::source_path),
                      field("language", &DictationRequest::language)};
  }
};

struct DictationContext {
  DataRootFn data_root;  // for ffmpeg's working copy
  std::filesystem::path recognizer;
  std::chrono::milliseconds limit = kRecognizerLimit;
};

/// The recogniser beside the running program, else the bare name (found through PATH).
std::filesystem::path recognizer_program();

/// The culture name ("en-US", "fr-FR" …) for a language name or two-letter
/// code; "en-US" for anything else, an absent language included.
std::string speech_culture_for_language(const std::optional<std::string>& language);

/// Answers the recognised text of the source recording.
asio::awaitable<Result<std::string>> transcribe_reference_audio(DictationRequest request, DictationContext context);

}  // namespace quenari::media
