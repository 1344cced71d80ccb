// The host's speech recogniser for reference audio dictation, over
// pocketsphinx. It reads the 16 kHz 16-bit mono WAV file named by
// QUENARI_AUDIO_PATH and the culture name in QUENARI_SPEECH_CULTURE ("en-US",
// "fr-FR" …), and prints the words it hears as one line (an empty line when
// it hears none) with exit code 0. On failure it prints one line to standard
// error and exits with 1.
//
// The recogniser for a culture is the pocketsphinx model folder of that name
// (lower case), else one of the same language; a culture without either has
// no recogniser.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "native/sphinx.hpp"
#include "native/wav.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kModelRoot = "/usr/share/pocketsphinx/model";

int failure(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

/// The model for `culture`: the folder named like it, else the first (by
/// name) of its language.
std::optional<quenari::native::SphinxModel> model_for(const std::string& culture) {
  const std::string wanted = lower(culture);
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(kModelRoot, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && quenari::native::sphinx_model(it->path())) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders) {
    if (lower(folder.filename().string()) == wanted) return quenari::native::sphinx_model(folder);
  }
  const std::string language = wanted.substr(0, 2);
  for (const auto& folder : folders) {
    if (language.size() == 2 && lower(folder.filename().string()).substr(0, 2) == language) {
      return quenari::native::sphinx_model(folder);
    }
  }
  return std::nullopt;
}

}  // namespace

int main() {
  const std::string path = env_text("QUENARI_AUDIO_PATH");
  const std::string culture = env_text("QUENARI_SPEECH_CULTURE");
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) return failure("Converted audio file was not found: " + path);

  const auto model = model_for(culture);
  if (!model) {
    return failure(
        "No desktop speech recognizer is installed for this language. Install a pocketsphinx language model, then try "
        "Auto Transcribe again.");
  }
  const auto wav = quenari::native::read_wav(path);
  if (!wav || wav->rate != 16000) return failure("Converted audio file is not a 16 kHz 16-bit mono WAV file: " + path);

  quenari::native::SphinxDecoder decoder(*model);
  if (!decoder.loaded()) return failure("The speech recognizer for " + culture + " could not be loaded.");
  std::string text;
  for (const auto& words : decoder.utterances(wav->samples)) {
    if (!text.empty()) text += ' ';
    text += words;
  }
  std::printf("%s\n", text.c_str());
  return 0;
}
