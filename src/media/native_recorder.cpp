/*
 * Records the default microphone into a WAV file, with one thread for each recording.
 * start_native_recording makes three channels, starts the thread and waits on the ready channel
 * until capture runs or has failed. The stream's callbacks convert samples and write them through
 * a writer they share with the thread under a lock, while the thread sleeps until a stop, a stream
 * failure or the time limit wakes it. It then closes the stream, finalises the file and answers on
 * the done channel, where stop_native_recording waits.
 */
#include "media/native_recorder.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "media/media_names.hpp"

namespace quenari::media {
namespace fs = std::filesystem;

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "?";
}

namespace {

std::shared_ptr<spdlog::logger> recorder_log() { return logging::get(kRecorderLogTarget); }

// The lock is held for the whole buffer, so a buffer is either written in full before finish_file
// takes the writer or dropped after it. A sample that fails to write does not end the loop.
template <class Sample, class Convert>
void write_samples(const Sample* samples, std::size_t count, SharedWriter& writer, Convert convert) {
  auto guard = writer.lock();
  if (!guard || !**guard) return;  // the buffer is dropped
  WavWriter& out = ***guard;
  for (std::size_t i = 0; i < count; ++i) (void)out.write_sample(convert(samples[i]));
}

std::int16_t same_i16(std::int16_t sample) { return sample; }

/// The data callback for the device's sample format; nothing for a format the recorder does not take.
std::optional<SamplesCallback> samples_callback(SampleFormat format, const std::shared_ptr<SharedWriter>& writer) {
  switch (format) {
    case SampleFormat::F32:
      // The callback holds its own share of the writer, so the writer's storage lives at least as
      // long as the callback.
      return [writer](const void* samples, std::size_t count) {
        write_f32_samples(static_cast<const float*>(samples), count, *writer);
      };
    case SampleFormat::I16:
      return [writer](const void* samples, std::size_t count) {
        write_i16_samples(static_cast<const std::int16_t*>(samples), count, *writer);
      };
    case SampleFormat::U16:
      return [writer](const void* samples, std::size_t count) {
        write_u16_samples(static_cast<const std::uint16_t*>(samples), count, *writer);
      };
    default:
      return std::nullopt;
  }
}

/// Takes the writer out and finalises it: the path text, or the failure.
DoneMessage finish_file(SharedWriter& writer, const std::string& path) {
  auto guard = writer.lock();
  if (!guard) return std::unexpected("recording writer lock poisoned");
  // Leaves the shared value empty, so a later buffer finds no writer and is dropped, and a second
  // call gets the already closed failure.
  auto taken = std::exchange(**guard, std::nullopt);
  if (!taken) return std::unexpected("recording writer was already closed");
  if (auto finalized = std::move(*taken).finalize(); !finalized) {
    recorder_log()->warn("failed to finalize recording WAV {}: {}", path, finalized.error().message());
    return std::unexpected("failed to finalize recording WAV");
  }
  return path;
}

/// Seconds of sound the writer holds.
double recorded_seconds(SharedWriter& writer, const InputConfig& config) {
  auto guard = writer.lock();
  if (!guard || !**guard || config.channels == 0 || config.sample_rate == 0) return 0;
  // The writer counts samples over all channels: 2,880,000 samples at 2 channels and 48,000 Hz are
  // 30 seconds. The cast comes first so that neither division is a whole-number one.
  return static_cast<double>((***guard).samples_written()) / config.channels / config.sample_rate;
}

/// Everything the recorder thread does; a failure before capture runs is
/// answered on `ready`, the saved file on `done`.
void record(const fs::path& path, const Sender<ReadyMessage>& ready, Receiver<RecorderWake>& stop,
            const Sender<DoneMessage>& done, const RecorderSetup& setup) {
  const auto log = recorder_log();
  auto device = setup.capture->default_input_device();
  if (!device) {
    ready.send(std::unexpected("No microphone input device was found."));
    return;
  }
  auto config = device->default_input_config();
  if (!config) {
    log->warn("failed to read default microphone input config: {}", config.error().message());
    ready.send(std::unexpected("failed to read default microphone input config"));
    return;
  }
  auto created = WavWriter::create(path, config->channels, config->sample_rate);
  if (!created) {
    log->warn("failed to create recording WAV file {}: {}", path.string(), created.error().message());
    ready.send(std::unexpected("failed to create recording WAV file"));
    return;
  }
  // From here the file exists; a failure leaves it with its header and no samples.
  auto writer = std::make_shared<SharedWriter>(std::move(*created));
  std::unique_ptr<InputStream> stream;
  // Lets go of the stream and of this thread's share of the writer before answering, so the
  // waiting start hears of the failure only after that clean-up.
  const auto fail_start = [&](std::string text) {
    stream.reset();
    writer.reset();
    ready.send(std::unexpected(std::move(text)));
  };

  auto on_samples = samples_callback(config->format, writer);
  if (!on_samples) {
    return fail_start("Unsupported microphone sample format: " + std::string(sample_format_name(config->format)));
  }
  // The error callback only logs and wakes this thread; closing the stream and finalising the file
  // stay with the thread, below.
  auto on_failed = [wake = stop.weak_sender()](const std::string& error) {
    log_microphone_stream_error(error);
    send_weak(wake, RecorderWake::StreamFailed);
  };
  auto built = device->build_input_stream(*config, std::move(*on_samples), std::move(on_failed));
  if (!built) {
    log->warn("failed to build microphone input stream: {}", built.error().message());
    return fail_start("failed to build microphone input stream");
  }
  stream = std::move(*built);
  if (auto started = stream->start(); !started) {
    log->warn("failed to start microphone stream: {}", started.error().message());
    stream->close();
    return fail_start("failed to start microphone stream");
  }
  // This one text goes into the start answer, the log lines, the done message and the ended event,
  // so they all name the file alike.
  const NativeRecordingStarted record{text::sanitize_utf8(path.string()), config->sample_rate, config->channels};
  device.reset();  // the stream keeps what it needs
  ready.send(record);

  // The limit counts from here, once capture runs, and on the steady clock, so a change of the
  // system time does not move it. A requested stop leaves ended_by null, and then no event is
  // sent.
  const auto woke = stop.receive_until(std::chrono::steady_clock::now() + setup.max_duration);
  const char* ended_by = nullptr;
  if (woke.timed_out) {
    log->warn("microphone recording {} reached its limit of {} ms; keeping what was recorded", record.path,
              setup.max_duration.count());
    ended_by = "limit";
  } else if (woke.message == RecorderWake::StreamFailed) {
    log->warn("microphone recording {} ended by its stream; keeping what was recorded", record.path);
    ended_by = "stream";
  }
  // Closing ends the callbacks, so the writer has every buffer when it is taken out.
  stream->close();
  stream.reset();
  // Must come before finish_file, which empties the writer; after it the length would read as 0.
  const double seconds = recorded_seconds(*writer, *config);
  DoneMessage saved = finish_file(*writer, record.path);
  // Copied now because the next line moves the message away, and the event still needs the text.
  const std::string error = saved ? std::string() : saved.error();
  done.send(std::move(saved));
  // A recording nobody stopped: the page that recorded hears of it at once, with what was kept.
  if (ended_by && setup.emit) {
    // The limit is converted from milliseconds to seconds: 1,800,000 ms, the default 30 minutes,
    // becomes 1800.
    const RecordingEnded ended{record.path, ended_by, seconds,
                               std::chrono::duration<double>(setup.max_duration).count(), error};
    setup.emit(kRecordingEndedEvent, to_ordered_json(ended));
  }
}

}  // namespace

std::int16_t f32_to_i16(float sample) {
  // std::clamp would let a NaN through, and lround has no defined result for one.
  if (std::isnan(sample)) return 0;
  // 0.5 gives 16383.5, rounded to 16384; 2.0 is clamped and gives 32767; -1.0 gives -32767, so
  // -32768 never comes out.
  return static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
}

// Moves the midpoint 32768 to 0: 0 becomes -32768 and 65535 becomes 32767.
std::int16_t u16_to_i16(std::uint16_t sample) { return static_cast<std::int16_t>(sample ^ 0x8000u); }

void write_f32_samples(const float* samples, std::size_t count, SharedWriter& writer) {
  write_samples(samples, count, writer, f32_to_i16);
}

void write_i16_samples(const std::int16_t* samples, std::size_t count, SharedWriter& writer) {
  write_samples(samples, count, writer, same_i16);
}

void write_u16_samples(const std::uint16_t* samples, std::size_t count, SharedWriter& writer) {
  write_samples(samples, count, writer, u16_to_i16);
}

void log_microphone_stream_error(const std::string& error) {
  recorder_log()->warn("microphone input stream error: {}", error);
}

void run_native_recorder(fs::path path, Sender<ReadyMessage> ready, Receiver<RecorderWake> stop,
                         Sender<DoneMessage> done, RecorderSetup setup) {
  // An exception that leaves a thread's function ends the whole program, so everything is caught
  // here.
  try {
    record(path, ready, stop, done, setup);
  } catch (const std::exception& error) {
    // The channels close as this thread ends, which the waiting command reports.
    recorder_log()->error("microphone recorder failed: {}", error.what());
  } catch (...) {
    recorder_log()->error("microphone recorder failed");
  }
}

Result<NativeRecordingStarted> start_native_recording(NativeRecorderState& state, const DataRootFn& data_root) {
  // The lock is held until capture runs or has failed, so a second start or a stop arriving
  // meanwhile waits for the outcome.
  auto guard = state.current().lock();
  if (!guard) return fail("recording state lock poisoned");
  std::optional<ActiveNativeRecording>& current = **guard;
  // A recording that ended by itself still counts here: only a stop takes it out of the state, so
  // a new start is refused until then.
  if (current) return fail("A microphone recording is already in progress.");

  auto root = data_root ? data_root() : fail("the data root is not known");
  if (!root) return fail(root.error().message());
  const fs::path folder = *root / kRecordingsFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return fail("failed to create recording directory");
  const fs::path path = folder / ("quenari-voice-clone-" + unix_millis_text() + ".wav");

  auto [ready_sender, ready_receiver] = make_channel<ReadyMessage>();
  auto [stop_sender, stop_receiver] = make_channel<RecorderWake>();
  auto [done_sender, done_receiver] = make_channel<DoneMessage>();
  std::thread thread;
  try {
    // The thread gets its own ends of the channels and a copy of the setup. The constructor throws
    // when the system cannot create a thread.
    thread = std::thread(run_native_recorder, path, std::move(ready_sender), std::move(stop_receiver),
                         std::move(done_sender), state.setup());
  } catch (const std::system_error& error) {
    recorder_log()->error("failed to start the microphone recorder thread: {}", error.what());
    return fail("microphone recorder stopped before it could start");
  }

  auto ready = ready_receiver.receive();
  // No message means the thread ended without answering, as after an exception; an error carries
  // the thread's own text. Either way the thread must be joined, since destroying a joinable
  // std::thread ends the program.
  if (!ready || !*ready) {
    // The thread has ended or is ending; waiting for it means a quick retry
    // never meets a device that is still being released.
    thread.join();
    return fail(ready ? ready->error() : "microphone recorder stopped before it could start");
  }
  current.emplace(ActiveNativeRecording{std::move(stop_sender), std::move(done_receiver), std::move(thread)});
  return **ready;
}

namespace {

/// Tells the recorder thread to stop and waits for its file.
std::optional<DoneMessage> finish_recording(ActiveNativeRecording& active) {
  active.stop_sender.send(RecorderWake::StopRequested);
  auto done = active.done_receiver.receive();
  // The done answer comes before the thread's last step, so this also waits out a call to
  // setup.emit that is still running.
  if (active.recorder_thread.joinable()) active.recorder_thread.join();
  return done;
}

}  // namespace

Result<NativeRecordingStopped> stop_native_recording(NativeRecorderState& state) {
  std::optional<ActiveNativeRecording> active;
  {
    auto guard = state.current().lock();
    if (!guard) return fail("recording state lock poisoned");
    // Taken out under the lock, which is released before the wait below. A second stop then finds
    // nothing to stop, and a new start need not wait for this file to be finalised.
    active = std::exchange(**guard, std::nullopt);
  }
  if (!active) return fail("No microphone recording is in progress.");
  auto done = finish_recording(*active);
  // The thread ended without sending an answer, for example after an exception.
  if (!done) return fail("microphone recorder stopped without saving audio");
  if (!*done) return fail(done->error());
  return NativeRecordingStopped{**done};
}

NativeRecorderState::~NativeRecorderState() {
  // Read without the lock, so no other thread may still be using the state when it is destroyed.
  // The outcome is dropped, as nobody is left to receive it.
  auto& current = current_.unguarded();
  if (current) (void)finish_recording(*current);
}

}  // namespace quenari::media
