#pragma once
// The microphone recorder: the default input device recorded into a 16-bit
// PCM WAV file in the data root's `recordings` folder, one recording at a
// time. Each recording has a thread of its own that opens the device, writes
// the file and, when told to stop, closes the capture and finalises the file.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "core/data_root_fn.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/json_fields.hpp"
#include "media/audio_capture.hpp"
#include "media/thread_channel.hpp"
#include "media/wav_writer.hpp"

namespace quenari::media {

inline constexpr const char* kRecorderLogTarget = "quenari_windows::native_recorder";
inline constexpr const char* kRecordingsFolder = "recordings";
/// A recording left running this long stops itself and keeps what it has.
inline constexpr std::chrono::minutes kMaxRecordingDuration{30};
/// Sent when a recording ends by itself (its limit, or its stream failing),
/// with `RecordingEnded` as payload; a stop asked for sends nothing.
inline constexpr const char* kRecordingEndedEvent = "quenari://recording-ended";

struct NativeRecordingStarted {
  std::string path;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  static constexpr auto fields() {
    return std::tuple{field("path", &NativeRecordingStarted::path),
                      field("sample_rate", &NativeRecordingStarted::sample_rate),
                      field("channels", &NativeRecordingStarted::channels)};
  }
};

struct NativeRecordingStopped {
  std::string path;
  static constexpr auto fields() { return std::tuple{field("path", &NativeRecordingStopped::path)}; }
};

/// Why the recorder thread stops waiting and saves the file.
enum class RecorderWake { StopRequested, StreamFailed };

/// A recording that ended by itself: its file, why ("limit" or "stream"), the
/// length kept, the limit it had, and why the file could not be completed (empty when it was).
struct RecordingEnded {
  std::string path;
  std::string reason;
  double duration_seconds = 0;
  double limit_seconds = 0;
  std::string error;
  static constexpr auto fields() {
    return std::tuple{field("path", &RecordingEnded::path), field("reason", &RecordingEnded::reason),
                      field("durationSeconds", &RecordingEnded::duration_seconds),
                      field("limitSeconds", &RecordingEnded::limit_seconds), field("error", &RecordingEnded::error)};
  }
};

/// What the recorder thread reports: first whether capture runs, at the end
/// the saved file's path; a failure as its text.
using ReadyMessage = std::expected<NativeRecordingStarted, std::string>;
using DoneMessage = std::expected<std::string, std::string>;

/// A running recording, from a successful start until a stop takes it out.
struct ActiveNativeRecording {
  Sender<RecorderWake> stop_sender;
  Receiver<DoneMessage> done_receiver;
  std::thread recorder_thread;
};

/// What a recording runs on: the sound system, the longest it may last, and
/// where it tells that it ended by itself (from the recorder thread).
struct RecorderSetup {
  std::shared_ptr<AudioCapture> capture;
  std::chrono::milliseconds max_duration = kMaxRecordingDuration;
  EventEmitter emit;
};

/// The recorder's shared state: the running recording, when there is one.
class NativeRecorderState {
 public:
  explicit NativeRecorderState(RecorderSetup setup) : setup_(std::move(setup)) {}
  /// A recording still running is told to stop and its file is finalised.
  ~NativeRecorderState();
  NativeRecorderState(const NativeRecorderState&) = delete;
  NativeRecorderState& operator=(const NativeRecorderState&) = delete;

  const RecorderSetup& setup() const { return setup_; }
  GuardedValue<std::optional<ActiveNativeRecording>>& current() { return current_; }

 private:
  RecorderSetup setup_;
  GuardedValue<std::optional<ActiveNativeRecording>> current_;
};

/// Starts recording into recordings/quenari-voice-clone-{unix ms}.wav under
/// the data root; answers once capture runs (or has failed).
Result<NativeRecordingStarted> start_native_recording(NativeRecorderState& state, const DataRootFn& data_root);

/// Stops the running recording; answers once its file is complete.
Result<NativeRecordingStopped> stop_native_recording(NativeRecorderState& state);

/// The recorder thread's body; reports only through the channels.
void run_native_recorder(std::filesystem::path path, Sender<ReadyMessage> ready, Receiver<RecorderWake> stop,
                         Sender<DoneMessage> done, RecorderSetup setup);

/// The shared writer: held by the recorder thread and by the stream's data callback.
using SharedWriter = GuardedValue<std::optional<WavWriter>>;

/// Data callbacks, one per device sample format: convert each sample to 16 bits and write it.
void write_f32_samples(const float* samples, std::size_t count, SharedWriter& writer);
void write_i16_samples(const std::int16_t* samples, std::size_t count, SharedWriter& writer);
void write_u16_samples(const std::uint16_t* samples, std::size_t count, SharedWriter& writer);

/// A 32-bit float sample as 16 bits: clamped to -1..1, times 32767, rounded
/// half away from zero; NaN gives 0.
std::int16_t f32_to_i16(float sample);
/// An unsigned 16-bit sample as signed: the top bit flipped.
std::int16_t u16_to_i16(std::uint16_t sample);

/// The stream's error callback: logs the failure.
void log_microphone_stream_error(const std::string& error);

}  // namespace quenari::media
