// Microphone capture through PortAudio. Every recording opens its own
// PortAudio session, so a microphone plugged in (or a sound server started)
// since the last recording is found.

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <mutex>
#include <optional>

#include "media/audio_capture.hpp"

namespace quenari::media {

namespace {

// PortAudio probes ALSA and JACK on every start; their libraries print what
// they do not find (no sound card, no JACK server) to standard error. The
// probe's outcome is what counts, so their messages are dropped.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}

// PortAudio's start and stop calls are not thread-safe, so both ends of a Session take this one
// lock.
std::mutex& session_mutex() {
  static std::mutex mutex;
  return mutex;
}

/// One PortAudio initialisation, ended when the last device or stream of it goes.
class Session {
 public:
  // The message handlers must be in place before Pa_Initialize, because the probing that prints
  // happens inside it. They are process-wide settings, so once is enough however many sessions
  // follow.
  Session() {
    std::lock_guard lock(session_mutex());
    static std::once_flag quieted;
    std::call_once(quieted, [] {
      snd_lib_error_set_handler(quiet_alsa);
      jack_set_error_function(quiet_jack);
      jack_set_info_function(quiet_jack);
    });
    ok_ = Pa_Initialize() == paNoError;
  }
  ~Session() {
    std::lock_guard lock(session_mutex());
    // PortAudio counts initialisations, and only a successful one may be matched by Pa_Terminate.
    // A copied Session would end the same initialisation twice, hence the deleted copies.
    if (ok_) Pa_Terminate();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

Error portaudio_error(PaError code) { return Error(Pa_GetErrorText(code)); }

// Formats without a case here give nothing, which build_input_stream turns into
// paSampleFormatNotSupported before any stream is made.
std::optional<PaSampleFormat> portaudio_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return paInt8;
    case SampleFormat::I16: return paInt16;
    case SampleFormat::I32: return paInt32;
    case SampleFormat::U8: return paUInt8;
    case SampleFormat::F32: return paFloat32;
    default: return std::nullopt;
  }
}

// An opened input stream that passes PortAudio's buffers to the callbacks it was given. PortAudio
// keeps a raw pointer to this object from open() until close(), so the object must stay at one
// address for that time.
class PortAudioStream final : public InputStream {
 public:
  PortAudioStream(std::shared_ptr<Session> session, std::size_t channels, SamplesCallback on_samples,
                  StreamFailedCallback on_failed)
      : session_(std::move(session)),
        channels_(channels),
        on_samples_(std::move(on_samples)),
        on_failed_(std::move(on_failed)) {}
  ~PortAudioStream() override { close(); }

  Status open(PaDeviceIndex device, const InputConfig& config, PaSampleFormat format) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info) return fail(portaudio_error(paInvalidDevice));
    PaStreamParameters input{device, config.channels, format, info->defaultLowInputLatency, nullptr};
    // With no output parameters this is capture only. PortAudio picks the buffer size, so the
    // frame count may differ from one on_buffer call to the next.
    const PaError opened = Pa_OpenStream(&stream_, &input, nullptr, config.sample_rate, paFramesPerBufferUnspecified,
                                         paNoFlag, &PortAudioStream::on_buffer, this);
    if (opened != paNoError) {
      // A null stream_ makes the later close() a no-op, so a stream that failed to open is not
      // aborted or closed.
      stream_ = nullptr;
      return fail(portaudio_error(opened));
    }
    // PortAudio accepts this callback only while the stream is stopped, so it is set here and not
    // after start().
    Pa_SetStreamFinishedCallback(stream_, &PortAudioStream::on_finished);
    return {};
  }

  Status start() override {
    const PaError started = Pa_StartStream(stream_);
    if (started != paNoError) return fail(portaudio_error(started));
    return {};
  }

  // May be called more than once: the first call clears stream_ and later ones, the destructor's
  // included, return at once.
  void close() override {
    if (!stream_) return;
    // Set before the abort, since on_finished can run while Pa_AbortStream is ending the stream
    // and would otherwise report a wanted close as a failure.
    closing_ = true;
    // Abort drops pending buffers, where a normal stop would wait for them. Once the stream is
    // closed, PortAudio no longer uses the pointer to this object.
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
    stream_ = nullptr;
  }

 private:
  static int on_buffer(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                       PaStreamCallbackFlags, void* self) {
    auto* stream = static_cast<PortAudioStream*>(self);
    // PortAudio counts frames while the callback expects single samples across the channels: 480
    // stereo frames are passed on as 960 samples. A call without input data is skipped.
    if (input && frames > 0) {
      try {
        stream->on_samples_(input, frames * stream->channels_);
      } catch (...) {
        // Nothing may unwind into PortAudio's thread; the buffer is lost.
      }
    }
    return paContinue;
  }

  /// PortAudio's thread ended the stream: by our close, or because it failed.
  static void on_finished(void* self) {
    auto* stream = static_cast<PortAudioStream*>(self);
    // The flag tells the two endings apart, so on_failed_ is called only for a stop that close()
    // did not ask for.
    if (stream->closing_) return;
    try {
      stream->on_failed_("the input stream stopped delivering audio");
    } catch (...) {
    }
  }

  // Keeps PortAudio initialised while the stream exists, even if the device that built it is
  // already gone.
  std::shared_ptr<Session> session_;
  std::size_t channels_;
  SamplesCallback on_samples_;
  StreamFailedCallback on_failed_;
  PaStream* stream_ = nullptr;
  // Atomic because the closing thread writes it while PortAudio's thread may be reading it.
  std::atomic<bool> closing_ = false;
};

// A device index has meaning only within a running PortAudio, so the device holds the session and
// shares it with each stream it builds.
class PortAudioDevice final : public InputDevice {
 public:
  PortAudioDevice(std::shared_ptr<Session> session, PaDeviceIndex index) : session_(std::move(session)), index_(index) {}

  Result<InputConfig> default_input_config() override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return fail(portaudio_error(paInvalidDevice));
    if (info->maxInputChannels < 1) return fail(portaudio_error(paInvalidChannelCount));
    // Written as a negated range so that a NaN rate is refused too. The upper bound also keeps the
    // rounded rate well within 32 bits.
    if (!(info->defaultSampleRate >= 1 && info->defaultSampleRate <= 1'000'000)) {
      return fail(portaudio_error(paInvalidSampleRate));
    }
    InputConfig config;
    // Takes at most two channels: a mono microphone stays at 1, while an interface with 8 inputs
    // is opened with 2.
    config.channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, 2));
    config.sample_rate = static_cast<std::uint32_t>(std::lround(info->defaultSampleRate));
    // PortAudio converts whatever the device delivers into 32-bit floats without loss.
    config.format = SampleFormat::F32;
    PaStreamParameters input{index_, config.channels, paFloat32, info->defaultLowInputLatency, nullptr};
    // The device's own figures do not prove that this combination opens, so PortAudio is asked
    // first and its error is handed on.
    if (const PaError supported = Pa_IsFormatSupported(&input, nullptr, config.sample_rate);
        supported != paFormatIsSupported) {
      return fail(portaudio_error(supported));
    }
    return config;
  }

  // The stream comes back open but silent; samples arrive only after its start(). If opening
  // fails, the half-made stream is dropped here together with both callbacks.
  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config, SamplesCallback on_samples,
                                                          StreamFailedCallback on_failed) override {
    const auto format = portaudio_format(config.format);
    if (!format) return fail(portaudio_error(paSampleFormatNotSupported));
    auto stream =
        std::make_unique<PortAudioStream>(session_, config.channels, std::move(on_samples), std::move(on_failed));
    if (auto opened = stream->open(index_, config, *format); !opened) return fail(opened.error());
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  std::shared_ptr<Session> session_;
  PaDeviceIndex index_;
};

class PortAudioCapture final : public AudioCapture {
 public:
  // Null stands for several cases: PortAudio did not start, there is no default input, or the
  // default device has no input channels. The local session then goes at the return, ending its
  // initialisation again.
  std::unique_ptr<InputDevice> default_input_device() override {
    auto session = std::make_shared<Session>();
    if (!session->ok()) return nullptr;
    const PaDeviceIndex index = Pa_GetDefaultInputDevice();
    if (index == paNoDevice) return nullptr;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (!info || info->maxInputChannels < 1) return nullptr;
    return std::make_unique<PortAudioDevice>(std::move(session), index);
  }
};

}  // namespace

// The capture object has no state of its own; each default_input_device() call starts a new
// Session.
std::shared_ptr<AudioCapture> portaudio_capture() { return std::make_shared<PortAudioCapture>(); }

}  // namespace quenari::media
