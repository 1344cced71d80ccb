// The native runtime's transcription tool over pocketsphinx (English):
// `whisper-cli -f FILE.wav [-m MODEL_DIR]` prints the words heard in a 16 kHz
// 16-bit mono WAV file on standard output. MODEL_DIR holds `en-us`,
// `en-us.lm.bin` and `cmudict-en-us.dict` (default: pocketsphinx's own).

#include <cstdio>
#include <string>

#include "sphinx.hpp"
#include "wav.hpp"

int main(int argc, char** argv) {
  std::string file, model = "/usr/share/pocketsphinx/model/en-us";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-f" && i + 1 < argc) {
      file = argv[++i];
    } else if (arg == "-m" && i + 1 < argc) {
      model = argv[++i];
    } else {
      file.clear();
      break;
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "usage: whisper-cli -f FILE.wav [-m MODEL_DIR]\n");
    return 2;
  }
  const auto wav = quenari::native::read_wav(file);
  if (!wav || wav->rate != 16000) {
    std::fprintf(stderr, "%s is not a 16 kHz 16-bit mono WAV file\n", file.c_str());
    return 1;
  }
  const auto found = quenari::native::sphinx_model(model, "en-us");
  std::optional<quenari::native::SphinxDecoder> decoder;
  if (found) decoder.emplace(*found);
  if (!decoder || !decoder->loaded()) {
    std::fprintf(stderr, "the recogniser model at %s could not be loaded\n", model.c_str());
    return 1;
  }
  std::printf("%s\n", decoder->whole(wav->samples).c_str());
  return 0;
}
