// The native runtime's transcription tool over pocketsphinx (English):
// `whisper-cli -f FILE.wav [-m MODEL_DIR]` prints the words heard in a 16 kHz
// 16-bit mono WAV file on standard output. MODEL_DIR holds `en-us`,
// `en-us.lm.bin` and `cmudict-en-us.dict` (default: pocketsphinx's own).

#include <pocketsphinx.h>

#include <cstdio>
#include <string>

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
  const std::string hmm = model + "/en-us", lm = model + "/en-us.lm.bin", dict = model + "/cmudict-en-us.dict";
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                                 "-logfn", "/dev/null", nullptr);
  ps_decoder_t* decoder = config ? ps_init(config) : nullptr;
  if (!decoder) {
    std::fprintf(stderr, "the recogniser model at %s could not be loaded\n", model.c_str());
    return 1;
  }
  ps_start_utt(decoder);
  ps_process_raw(decoder, wav->samples.data(), wav->samples.size(), FALSE, TRUE);
  ps_end_utt(decoder);
  std::int32_t score = 0;
  const char* words = ps_get_hyp(decoder, &score);
  std::printf("%s\n", words ? words : "");
  ps_free(decoder);
  cmd_ln_free_r(config);
  return 0;
}
