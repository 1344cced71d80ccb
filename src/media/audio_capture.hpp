#pragma once
// What the microphone recorder needs of the sound system: the default input
// device, its default configuration, and an input stream that hands its
// samples to a callback on a thread of its own. The real one is PortAudio
// (which reaches PulseAudio and PipeWire through ALSA's default device);
// tests put a fake in its place.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quenari::media {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

/// "I8", "I16" … "F64".
std::string_view sample_format_name(SampleFormat format);

struct InputConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::F32;
};

/// One buffer of interleaved samples in the stream's format: `count` values
/// (frames times channels) starting at `samples`.
using SamplesCallback = std::function<void(const void* samples, std::size_t count)>;
/// The stream failed and delivers nothing more; the text says why.
using StreamFailedCallback = std::function<void(const std::string& error)>;

class InputStream {
 public:
  virtual ~InputStream() = default;
  /// Begins delivering buffers.
  virtual Status start() = 0;
  /// Ends the capture; once it returns, neither callback runs again.
  virtual void close() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  /// The channels (at most two), rate and sample format the device offers by default.
  virtual Result<InputConfig> default_input_config() = 0;
  /// A stream in `config`, with the sound system's default buffer size.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config, SamplesCallback on_samples,
                                                                  StreamFailedCallback on_failed) = 0;
};

class AudioCapture {
 public:
  virtual ~AudioCapture() = default;
  /// The system's default input device; nothing when there is none.
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

/// The sound system's capture through PortAudio.
std::shared_ptr<AudioCapture> portaudio_capture();

}  // namespace quenari::media
