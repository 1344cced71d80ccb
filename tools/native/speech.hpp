#pragma once
// Speech with libespeak-ng: one engine per process, text in, samples out.

#include <espeak-ng/speak_lib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quenari::native {

class Speaker {
 public:
  /// Starts the engine with the espeak-ng data at `data` (empty: the system's).
  explicit Speaker(const std::string& data) {
    rate_ = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, data.empty() ? nullptr : data.c_str(), 0);
    espeak_SetSynthCallback(&Speaker::collect);
  }
  ~Speaker() {
    if (rate_ > 0) espeak_Terminate();
  }
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  bool ready() const { return rate_ > 0; }
  int rate() const { return rate_; }

  /// The text spoken with `voice`; false when espeak-ng refuses the voice or the text.
  bool speak(const std::string& text, const std::string& voice, int words_per_minute, std::vector<std::int16_t>& out) {
    if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) return false;
    if (words_per_minute > 0) espeak_SetParameter(espeakRATE, words_per_minute, 0);
    out.clear();
    current_ = &out;
    const espeak_ERROR status =
        espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    espeak_Synchronize();
    current_ = nullptr;
    return status == EE_OK;
  }

 private:
  static int collect(short* wav, int count, espeak_EVENT*) {
    if (wav && count > 0 && current_) current_->insert(current_->end(), wav, wav + count);
    return 0;
  }

  static inline std::vector<std::int16_t>* current_ = nullptr;
  int rate_ = 0;
};

}  // namespace quenari::native
