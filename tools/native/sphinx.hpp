#pragma once
// Speech to text with pocketsphinx over 16 kHz 16-bit mono samples. A model
// folder holds the acoustic model `NAME`, the language model `NAME.lm.bin`
// and the dictionary `cmudict-NAME.dict` (Debian's pocketsphinx-en-us installs
// them in /usr/share/pocketsphinx/model/en-us).

#include <pocketsphinx.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quenari::native {

struct SphinxModel {
  std::string hmm, lm, dict;
};

/// The model `name` (by default the folder's own name) in `folder`, when all
/// three of its parts are there.
inline std::optional<SphinxModel> sphinx_model(const std::filesystem::path& folder, std::string name = {}) {
  if (name.empty()) name = folder.filename().string();
  SphinxModel model{(folder / name).string(), (folder / (name + ".lm.bin")).string(),
                    (folder / ("cmudict-" + name + ".dict")).string()};
  std::error_code ec;
  for (const auto& part : {model.hmm, model.lm, model.dict}) {
    if (!std::filesystem::exists(part, ec)) return std::nullopt;
  }
  return model;
}

/// A loaded recogniser; empty when the model could not be loaded.
class SphinxDecoder {
 public:
  explicit SphinxDecoder(const SphinxModel& model) {
    config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.hmm.c_str(), "-lm", model.lm.c_str(), "-dict",
                          model.dict.c_str(), "-logfn", "/dev/null", nullptr);
    decoder_ = config_ ? ps_init(config_) : nullptr;
  }
  ~SphinxDecoder() {
    if (decoder_) ps_free(decoder_);
    if (config_) cmd_ln_free_r(config_);
  }
  SphinxDecoder(const SphinxDecoder&) = delete;
  SphinxDecoder& operator=(const SphinxDecoder&) = delete;

  bool loaded() const { return decoder_ != nullptr; }

  /// The words heard in all of `samples`, taken as one utterance.
  std::string whole(const std::vector<std::int16_t>& samples) {
    ps_start_utt(decoder_);
    ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(decoder_);
    return hypothesis();
  }

  /// The words heard in each stretch of speech, in order, the stretches
  /// found by the recogniser's own voice detection (the silences between them
  /// end one utterance and begin the next).
  std::vector<std::string> utterances(const std::vector<std::int16_t>& samples) {
    constexpr std::size_t kChunk = 1600;  // 100 ms
    std::vector<std::string> heard;
    bool speaking = false;
    ps_start_utt(decoder_);
    for (std::size_t at = 0; at < samples.size(); at += kChunk) {
      const std::size_t count = std::min(kChunk, samples.size() - at);
      ps_process_raw(decoder_, samples.data() + at, count, FALSE, FALSE);
      const bool in_speech = ps_get_in_speech(decoder_) != 0;
      if (in_speech) speaking = true;
      if (speaking && !in_speech) {
        ps_end_utt(decoder_);
        keep(heard, hypothesis());
        ps_start_utt(decoder_);
        speaking = false;
      }
    }
    ps_end_utt(decoder_);
    keep(heard, hypothesis());
    return heard;
  }

 private:
  std::string hypothesis() {
    std::int32_t score = 0;
    const char* words = ps_get_hyp(decoder_, &score);
    return words ? words : "";
  }
  static void keep(std::vector<std::string>& heard, const std::string& words) {
    if (words.find_first_not_of(" \t\r\n") != std::string::npos) heard.push_back(words);
  }

  cmd_ln_t* config_ = nullptr;
  ps_decoder_t* decoder_ = nullptr;
};

}  // namespace quenari::native
