// The microphone recorder with a fake sound system: every way a start can
// fail, a recording's samples as they reach the file, and the ways a
// recording ends (stop, a failed stream, the time limit, the host's end).

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "media/native_recorder.hpp"
#include "test_support.hpp"

namespace quenari {
namespace {

namespace fs = std::filesystem;
using media::InputConfig;
using media::SampleFormat;

/// The fake facility's stream as the test drives it: buffers are pushed from
/// the test's thread, which stands in for the sound system's own.
struct FakeLine {
  // Guards the other members. It is not recursive, so a callback that runs under it must not call
  // close() on the same stream, which would lock it again.
  std::mutex mutex;
  media::SamplesCallback on_samples;
  media::StreamFailedCallback on_failed;
  bool started = false;
  bool closed = false;
  /// Delivered as the stream starts, before the recording's start is answered.
  std::vector<float> first_buffer;

  // The callback runs with the mutex held, so close() on another thread waits for a buffer in
  // progress and no buffer reaches the callback afterwards. Buffers fed before the start or after
  // the close are dropped silently.
  template <class Sample>
  void feed(const std::vector<Sample>& samples) {
    std::lock_guard lock(mutex);
    if (started && !closed) on_samples(samples.data(), samples.size());
  }
  void fail(const std::string& error) {
    media::StreamFailedCallback callback;
    {
      // The callback is copied under the lock but called after it is released. Called under the
      // lock, a handler that led to close() on this thread would deadlock. The copy also stays
      // valid if close() clears the original meanwhile.
      std::lock_guard lock(mutex);
      if (!started || closed) return;
      callback = on_failed;
    }
    callback(error);
  }
  bool is_closed() {
    std::lock_guard lock(mutex);
    return closed;
  }
};

struct FakeSetup {
  // The defaults describe a working mono 16 kHz float device, so a test case names just the one
  // thing that goes wrong.
  bool has_device = true;
  bool config_fails = false;
  bool build_fails = false;
  bool start_fails = false;
  bool device_throws = false;
  InputConfig config{1, 16000, SampleFormat::F32};
};

class FakeStream : public media::InputStream {
 public:
  FakeStream(std::shared_ptr<FakeLine> line, bool start_fails) : line_(std::move(line)), start_fails_(start_fails) {}
  Status start() override {
    // Refuses before the line is marked as started, so the callbacks stay in the line until the
    // stream is closed or destroyed.
    if (start_fails_) return fail("the device is busy");
    std::lock_guard lock(line_->mutex);
    line_->started = true;
    // Runs on the thread that calls start(), with the line's mutex held, so these samples are
    // handed over before start() returns.
    if (!line_->first_buffer.empty()) line_->on_samples(line_->first_buffer.data(), line_->first_buffer.size());
    return {};
  }
  // close() may therefore run twice, once explicitly and once here. The second run just sets the
  // same values again.
  ~FakeStream() override { close(); }
  /// Like a real stream, a closed one lets go of its callbacks (and the writer they hold).
  void close() override {
    std::lock_guard lock(line_->mutex);
    line_->closed = true;
    line_->on_samples = nullptr;
    line_->on_failed = nullptr;
  }

 private:
  std::shared_ptr<FakeLine> line_;
  bool start_fails_;
};

class FakeDevice : public media::InputDevice {
 public:
  // The device keeps its own copy of the setup, so a test that changes the capture's setup affects
  // the next device asked for and not this one.
  FakeDevice(FakeSetup setup, std::shared_ptr<FakeLine> line) : setup_(setup), line_(std::move(line)) {}
  Result<InputConfig> default_input_config() override {
    if (setup_.config_fails) return fail("the device went away");
    return setup_.config;
  }
  Result<std::unique_ptr<media::InputStream>> build_input_stream(const InputConfig&, media::SamplesCallback on_samples,
                                                                 media::StreamFailedCallback on_failed) override {
    // Returns before anything is stored, so the line keeps the flags and callbacks it had before
    // this call.
    if (setup_.build_fails) return fail("invalid number of channels");
    std::lock_guard lock(line_->mutex);
    // Clears the flags left by an earlier recording, because one line serves each stream this fake
    // builds. Without it, a second recording in the same test would find the line closed and lose
    // its buffers.
    line_->started = line_->closed = false;
    line_->on_samples = std::move(on_samples);
    line_->on_failed = std::move(on_failed);
    return std::unique_ptr<media::InputStream>(std::make_unique<FakeStream>(line_, setup_.start_fails));
  }

 private:
  FakeSetup setup_;
  std::shared_ptr<FakeLine> line_;
};

class FakeCapture : public media::AudioCapture {
 public:
  FakeSetup setup;
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();

  std::unique_ptr<media::InputDevice> default_input_device() override {
    // Throws instead of returning an error, to show that the recorder turns an exception from the
    // sound system into a failed start.
    if (setup.device_throws) throw std::runtime_error("the sound system crashed");
    if (!setup.has_device) return nullptr;
    return std::make_unique<FakeDevice>(setup, line);
  }
};

/// What a WAV file says about itself.
struct WavFile {
  std::string bytes;
  // Copies the bytes instead of casting the pointer, so any offset works whatever its alignment.
  // The value is read in the host's byte order, which matches WAV's on a little-endian machine.
  // The caller must make sure that four bytes exist at the offset.
  std::uint32_t u32(std::size_t at) const {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
  std::uint16_t u16(std::size_t at) const {
    std::uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  }
  // The file must be at least as long as the header, or the unsigned subtraction wraps. A 56-byte
  // file with a 44-byte header gives (56 - 44) / 2 = 6 samples, with channels still interleaved.
  std::vector<std::int16_t> samples(std::size_t header = 44) const {
    std::vector<std::int16_t> out((bytes.size() - header) / 2);
    std::memcpy(out.data(), bytes.data() + header, out.size() * 2);
    return out;
  }
};

WavFile read_wav(const fs::path& path) { return {test::read_text(path)}; }

class Recorder : public ::testing::Test {
 protected:
  fs::path recordings() const { return tmp_.path() / "data" / "recordings"; }
  // A missing folder sets the error code and gives an empty list instead of throwing, so a start
  // that failed before creating the folder can be checked the same way. The order of the files is
  // not defined.
  std::vector<fs::path> recorded_files() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(recordings(), ec), end; !ec && it != end; it.increment(ec)) files.push_back(it->path());
    return files;
  }
  DataRootFn data_root() const {
    return [root = tmp_.path() / "data"]() -> Result<fs::path> { return root; };
  }
  std::unique_ptr<media::NativeRecorderState> make_state(std::chrono::milliseconds limit = media::kMaxRecordingDuration) {
    // The lambda shares ownership of the event list, so an event sent from another thread does not
    // depend on the fixture's own pointer to it.
    auto emit = [events = events_](const std::string& name, const OrderedJson& payload) {
      std::lock_guard lock(events->mutex);
      events->sent.emplace_back(name, payload);
    };
    return std::make_unique<media::NativeRecorderState>(media::RecorderSetup{capture_, limit, emit});
  }
  /// The events the recorder sent so far.
  std::vector<std::pair<std::string, OrderedJson>> events() const {
    // Returns a copy, so the caller can inspect the events without holding the lock while the
    // recorder may still be adding to them.
    std::lock_guard lock(events_->mutex);
    return events_->sent;
  }
  /// Waits (generously) for the recorder's first event; a limit that runs out says so.
  std::pair<std::string, OrderedJson> first_event() const {
    // Polls every 10 ms because the event can arrive from another thread at any time. After 30 s
    // the test is marked as failed and gets an empty pair, so its later checks still run.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < until;) {
      if (auto sent = events(); !sent.empty()) return sent.front();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the recorder sent no event within 30 s";
    return {};
  }
  Result<media::NativeRecordingStarted> start() { return media::start_native_recording(*state_, data_root()); }
  Result<media::NativeRecordingStopped> stop() { return media::stop_native_recording(*state_); }

  struct SentEvents {
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, OrderedJson>> sent;
  };
  test::TempDir tmp_;
  std::shared_ptr<FakeCapture> capture_ = std::make_shared<FakeCapture>();
  std::shared_ptr<SentEvents> events_ = std::make_shared<SentEvents>();
  // Must stay the last member. Its initialiser uses capture_ and events_, which have to exist by
  // then, and being destroyed first it ends any recording while the temporary folder is still
  // there.
  std::unique_ptr<media::NativeRecorderState> state_ = make_state();
};

TEST(RecorderSamples, ConvertToSixteenBitsByTheDeviceFormat) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The scale is 32767 on both sides, so -1.0 gives -32767 and not -32768. Halves round away from
  // zero: 0.5 * 32767 = 16383.5 becomes 16384. Values beyond full scale, infinities included, are
  // clipped, and NaN becomes silence.
  const std::vector<std::pair<float, std::int16_t>> floats{
      {1.5f, 32767}, {1.0f, 32767},  {-1.5f, -32767},  {-1.0f, -32767}, {0.5f, 16384},
      {-0.5f, -16384}, {nan, 0},     {inf, 32767},     {-inf, -32767},  {0.0f, 0}};
  for (const auto& [in, out] : floats) EXPECT_EQ(media::f32_to_i16(in), out) << in;
  // Unsigned samples have their midpoint at 32768, which is subtracted: 0 gives -32768, 32768
  // gives 0 and 65535 gives 32767.
  const std::vector<std::pair<std::uint16_t, std::int16_t>> unsigned_samples{
      {0, -32768}, {32767, -1}, {32768, 0}, {65535, 32767}};
  for (const auto& [in, out] : unsigned_samples) EXPECT_EQ(media::u16_to_i16(in), out) << in;
}

TEST(RecorderWav, HeadersForEveryChannelCount) {
  test::TempDir tmp;
  struct Case {
    std::uint16_t channels;
    std::size_t header;
    std::uint16_t tag;
    std::uint32_t mask;
  };
  // One and two channels get the plain 44-byte header with format tag 1. More channels need the
  // extensible 68-byte one with a speaker mask, one low bit per channel: 3 channels give 0x7. The
  // mask stops at 18 bits, so 20 channels give 0x3FFFF.
  for (const Case& c : {Case{1, 44, 1, 0}, Case{2, 44, 1, 0}, Case{3, 68, 0xFFFE, 0x7}, Case{20, 68, 0xFFFE, 0x3FFFF}}) {
    const fs::path path = tmp.path() / ("take-" + std::to_string(c.channels) + ".wav");
    auto writer = media::WavWriter::create(path, c.channels, 44100);
    ASSERT_TRUE(writer) << writer.error().message();
    // Both sizes read 0 until the file is finalised.
    EXPECT_EQ(read_wav(path).u32(4), 0u);
    // The data size is the last field of either header, so it sits at offset 40 or 64.
    EXPECT_EQ(read_wav(path).u32(c.header - 4), 0u);
    // With 20 channels the counter reaches 59999 and the cast wraps past 32767. That does no harm,
    // as the one sample compared later is number 1234.
    for (int i = 0; i < c.channels * 3000; ++i) ASSERT_TRUE(writer->write_sample(static_cast<std::int16_t>(i)));
    ASSERT_TRUE(std::move(*writer).finalize());

    const WavFile wav = read_wav(path);
    ASSERT_EQ(wav.bytes.size(), c.header + c.channels * 3000u * 2) << c.channels;
    EXPECT_EQ(wav.bytes.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own 8 bytes of tag and size. For 3 channels the file has 68 + 3
    // * 3000 * 2 = 18068 bytes, so the field reads 18060.
    EXPECT_EQ(wav.u32(4), wav.bytes.size() - 8);
    EXPECT_EQ(wav.bytes.substr(8, 8), "WAVEfmt ");
    // The longer format block, 40 bytes instead of 16, accounts for the 24 bytes between the two
    // header lengths.
    EXPECT_EQ(wav.u32(16), c.header == 44 ? 16u : 40u);
    EXPECT_EQ(wav.u16(20), c.tag);
    EXPECT_EQ(wav.u16(22), c.channels);
    EXPECT_EQ(wav.u32(24), 44100u);
    // Bytes per second: rate times channels times two bytes a sample, so 44100 * 3 * 2 = 264600
    // for 3 channels.
    EXPECT_EQ(wav.u32(28), 44100u * c.channels * 2);
    EXPECT_EQ(wav.u16(32), c.channels * 2);
    EXPECT_EQ(wav.u16(34), 16);
    if (c.header == 68) {
      EXPECT_EQ(wav.u16(36), 22);
      EXPECT_EQ(wav.u16(38), 16);
      EXPECT_EQ(wav.u32(40), c.mask);
      // The length is given explicitly because the literal contains zero bytes. Without it the
      // string would end after its first byte.
      EXPECT_EQ(wav.bytes.substr(44, 16), std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16));
    }
    EXPECT_EQ(wav.bytes.substr(c.header - 8, 4), "data");
    EXPECT_EQ(wav.u32(c.header - 4), c.channels * 3000u * 2);
    // Finding value 1234 at index 1234 shows that the sound begins right after the header and that
    // samples keep the order they were written in.
    EXPECT_EQ(wav.samples(c.header)[1234], 1234);
  }
}

TEST(RecorderWav, IncompleteFramesFailTheFinalisingButTheHeaderIsWritten) {
  test::TempDir tmp;
  const fs::path path = tmp.path() / "take.wav";
  {
    auto writer = media::WavWriter::create(path, 2, 8000);
    ASSERT_TRUE(writer);
    // Five samples in a stereo file make two and a half frames, which is what finalize() refuses.
    // The sizes still count all five: 10 bytes of data, and 36 + 10 = 46 for the RIFF size.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer->write_sample(7));
    EXPECT_FALSE(std::move(*writer).finalize());
  }
  EXPECT_EQ(read_wav(path).u32(40), 10u);
  EXPECT_EQ(read_wav(path).u32(4), 46u);

  // Dropped without finalising, the sizes are written all the same.
  {
    // Creating a writer on an existing path replaces the old content, as the exact final length of
    // 44 + 5000 * 2 = 10044 bytes confirms.
    auto writer = media::WavWriter::create(path, 1, 8000);
    ASSERT_TRUE(writer);
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(writer->write_sample(3));
  }
  EXPECT_EQ(read_wav(path).u32(40), 10000u);
  EXPECT_EQ(read_wav(path).bytes.size(), 10044u);
}

TEST_F(Recorder, EveryFailedStartLeavesTheRecorderIdle) {
  struct Case {
    const char* what;
    FakeSetup setup;
    std::string refusal;
    // True where the start fails after the file was created. Such a file stays behind as a valid
    // recording with no sound in it.
    bool header_only_file;
  };
  FakeSetup i32;
  i32.config.format = SampleFormat::I32;
  FakeSetup f64;
  f64.config.format = SampleFormat::F64;
  const std::vector<Case> cases{
      {"no device", {.has_device = false}, "No microphone input device was found.", false},
      {"config", {.config_fails = true}, "failed to read default microphone input config", false},
      {"format", i32, "Unsupported microphone sample format: I32", true},
      {"format", f64, "Unsupported microphone sample format: F64", true},
      {"build", {.build_fails = true}, "failed to build microphone input stream", true},
      {"start", {.start_fails = true}, "failed to start microphone stream", true},
      {"thread", {.device_throws = true}, "microphone recorder stopped before it could start", false},
  };
  for (const Case& c : cases) {
    // Removes what the previous case left, so the count below covers this case alone. The next
    // start then has to create the folder again.
    fs::remove_all(recordings());
    capture_->setup = c.setup;
    auto started = start();
    ASSERT_FALSE(started) << c.what;
    // The fakes report different texts, such as "the device is busy", so this also checks that the
    // recorder answers with its own fixed wording.
    EXPECT_EQ(started.error().message(), c.refusal);
    const auto files = recorded_files();
    if (c.header_only_file) {
      ASSERT_EQ(files.size(), 1u) << c.what;
      const WavFile wav = read_wav(files[0]);
      EXPECT_EQ(wav.bytes.size(), 44u) << c.what;
      EXPECT_EQ(wav.u32(4), 36u) << c.what;
      EXPECT_EQ(wav.u32(40), 0u) << c.what;
    } else {
      EXPECT_TRUE(files.empty()) << c.what;
    }
    // In this case a stream was built before the failure, so the recorder has to close it and not
    // leave the device held.
    if (c.setup.start_fails) {
      EXPECT_TRUE(capture_->line->is_closed());
    }
    // A failed start must not leave a recording behind in the state, or stop() would find one and
    // the next start would be refused.
    EXPECT_EQ(stop().error().message(), "No microphone recording is in progress.") << c.what;
  }
  // The next start may begin at once.
  capture_->setup = {};
  ASSERT_TRUE(start());
  ASSERT_TRUE(stop());
}

TEST_F(Recorder, FailuresBeforeTheThreadStartsNameTheirCause) {
  fs::create_directories(recordings().parent_path());
  // A plain file in the place of the recordings folder makes creating the folder fail.
  test::write_text(recordings(), "not a folder");
  EXPECT_EQ(start().error().message(), "failed to create recording directory");

  const DataRootFn unavailable = [] () -> Result<fs::path> { return fail("failed to create Quenari app data directory"); };
  EXPECT_EQ(media::start_native_recording(*state_, unavailable).error().message(),
            "failed to create Quenari app data directory");

  // A holder that failed while holding the state leaves it broken for good.
  try {
    // The exception unwinds through the guard while it holds the state, and that marks the state
    // as poisoned. Both start and stop then refuse instead of using a state that may be half
    // changed.
    auto guard = state_->current().lock();
    throw std::runtime_error("failed while holding the state");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(start().error().message(), "recording state lock poisoned");
  EXPECT_EQ(stop().error().message(), "recording state lock poisoned");
}

TEST_F(Recorder, RecordsEachDeviceFormatIntoSixteenBitSamples) {
  struct Case {
    SampleFormat format;
    std::uint16_t channels;
    std::uint32_t rate;
    // Using two buffers shows that the second is appended after the first. Each case sends six
    // samples in all, which gives the 12 data bytes checked below.
    std::function<void(FakeLine&)> feed;  // two buffers
    std::vector<std::int16_t> expected;
  };
  const std::vector<Case> cases{
      {SampleFormat::F32, 1, 16000,
       [](FakeLine& line) {
         line.feed(std::vector<float>{0.5f, -0.5f, 1.5f, -1.5f});
         line.feed(std::vector<float>{0.25f, std::nanf("")});
       },
       {16384, -16384, 32767, -32767, 8192, 0}},
      {SampleFormat::I16, 2, 44100,
       [](FakeLine& line) {
         line.feed(std::vector<std::int16_t>{-32768, 32767, 1, -1});
         line.feed(std::vector<std::int16_t>{100, -100});
       },
       {-32768, 32767, 1, -1, 100, -100}},
      {SampleFormat::U16, 2, 48000,
       [](FakeLine& line) {
         line.feed(std::vector<std::uint16_t>{0, 65535, 32768, 32767});
         line.feed(std::vector<std::uint16_t>{32868, 32668});
       },
       {-32768, 32767, 0, -1, 100, -100}},
  };
  for (const Case& c : cases) {
    capture_->setup.config = {c.channels, c.rate, c.format};
    auto started = start();
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(fs::path(started->path).parent_path(), recordings());
    EXPECT_TRUE(fs::path(started->path).filename().string().starts_with("quenari-voice-clone-"));
    EXPECT_EQ(started->sample_rate, c.rate);
    EXPECT_EQ(started->channels, c.channels);
    c.feed(*capture_->line);
    // The file is read straight after this without waiting, so stop() must return only once the
    // stream is closed and the sizes are written.
    auto stopped = stop();
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(stopped->path, started->path);
    EXPECT_TRUE(capture_->line->is_closed());

    const WavFile wav = read_wav(started->path);
    EXPECT_EQ(wav.u16(22), c.channels);
    EXPECT_EQ(wav.u32(24), c.rate);
    EXPECT_EQ(wav.u32(40), 12u);
    EXPECT_EQ(wav.samples(), c.expected) << media::sample_format_name(c.format);
  }
  EXPECT_EQ(stop().error().message(), "No microphone recording is in progress.");
}

TEST_F(Recorder, ASecondStartLeavesTheRunningRecordingAlone) {
  auto first = start();
  ASSERT_TRUE(first);
  capture_->line->feed(std::vector<float>{0.5f});
  // Building a second stream would replace the line's callbacks. The next buffer still landing in
  // the first file shows that the refusal came before that.
  EXPECT_EQ(start().error().message(), "A microphone recording is already in progress.");
  capture_->line->feed(std::vector<float>{-0.5f});
  EXPECT_EQ(recorded_files().size(), 1u);
  ASSERT_EQ(stop()->path, first->path);
  EXPECT_EQ(read_wav(first->path).samples(), (std::vector<std::int16_t>{16384, -16384}));
}

TEST_F(Recorder, StoppingRightAfterStartingGivesACompleteEmptyFile) {
  auto started = start();
  ASSERT_TRUE(started);
  auto stopped = stop();
  ASSERT_TRUE(stopped);
  const WavFile wav = read_wav(stopped->path);
  EXPECT_EQ(wav.bytes.size(), 44u);
  EXPECT_EQ(wav.u32(4), 36u);
  EXPECT_EQ(wav.u32(40), 0u);
  // Events announce endings that the recorder brings about itself, through a failed stream or the
  // time limit.
  EXPECT_TRUE(events().empty()) << "a stop asked for is not told as an end of its own";
}

/// Waits until the recording's file has been finalised on the recorder's own account.
::testing::AssertionResult finalised_by_itself(const fs::path& path, std::uint32_t data_bytes) {
  // The length check keeps the read at offset 40 inside the file. data_bytes must be above 0,
  // because a file that was just created already reads 0 there and would pass at once.
  return quenari::test::wait_until([&] {
    const WavFile wav = read_wav(path);
    return wav.bytes.size() >= 44 && wav.u32(40) == data_bytes;
  }, "the recording to be finalised with " + std::to_string(data_bytes) + " bytes of sound");
}

TEST_F(Recorder, AFailedStreamSavesWhatWasRecordedWithoutWaitingForStop) {
  auto started = start();
  ASSERT_TRUE(started);
  capture_->line->feed(std::vector<float>{0.5f, 0.5f, 0.5f});
  capture_->line->fail("the device was unplugged");
  // The file is complete even if nobody ever presses stop.
  ASSERT_TRUE(finalised_by_itself(started->path, 6));
  EXPECT_TRUE(capture_->line->is_closed());
  // The page that recorded hears of it, with the length kept (3 samples at 16 kHz).
  const auto [name, payload] = first_event();
  EXPECT_EQ(name, "quenari://recording-ended");
  // Comparing the whole text also fixes the order of the keys. The duration is 3 / 16000 =
  // 0.0001875 s, and 1800 s is the default limit that make_state() uses.
  EXPECT_EQ(payload.dump(), R"({"path":")" + started->path +
                                R"(","reason":"stream","durationSeconds":0.0001875,"limitSeconds":1800.0,"error":""})");
  // A recording that ended by itself is still held for one stop(), which answers with its path as
  // if it had been running.
  auto stopped = stop();
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(stopped->path, started->path);
  EXPECT_EQ(read_wav(started->path).samples(), (std::vector<std::int16_t>{16384, 16384, 16384}));
}

TEST_F(Recorder, ARecordingLeftRunningStopsAtItsLimitAndKeepsWhatItHas) {
  state_ = make_state(std::chrono::milliseconds(150));
  // The sound arrives with the stream's start: the limit's clock, which runs from the
  // answer, cannot end the recording before it on a busy machine.
  capture_->line->first_buffer = {-0.5f, 0.5f};
  auto started = start();
  ASSERT_TRUE(started);
  ASSERT_TRUE(finalised_by_itself(started->path, 4));
  EXPECT_TRUE(capture_->line->is_closed());
  const auto [name, payload] = first_event();
  EXPECT_EQ(name, "quenari://recording-ended");
  EXPECT_EQ(payload["reason"], "limit");
  // The duration comes from the samples written, 2 / 16000 s, and not from the 150 ms that passed
  // before the limit.
  EXPECT_EQ(payload["durationSeconds"], 2.0 / 16000);
  EXPECT_EQ(payload["limitSeconds"], 0.15);
  // The first stop() collects the finished recording and clears it, so the second finds nothing.
  EXPECT_EQ(stop()->path, started->path);
  EXPECT_EQ(stop().error().message(), "No microphone recording is in progress.");
}

TEST_F(Recorder, TheHostEndingMidRecordingStillFinalisesTheFile) {
  auto started = start();
  ASSERT_TRUE(started);
  capture_->line->feed(std::vector<float>{0.5f, 0.5f});
  // Destroying the state has to end the recording and finish the file before it returns, since the
  // checks below do not wait. Two samples give 4 data bytes.
  state_.reset();
  EXPECT_EQ(read_wav(started->path).u32(40), 4u);
  EXPECT_TRUE(capture_->line->is_closed());
}

TEST(RecorderState, AnswersInTheInterfacesKeyOrder) {
  // Comparing the dumped text pins both the order and the spelling of the keys. These answers use
  // sample_rate with an underscore, unlike durationSeconds in the event.
  EXPECT_EQ(to_ordered_json(media::NativeRecordingStarted{"/r/a.wav", 48000, 2}).dump(),
            R"({"path":"/r/a.wav","sample_rate":48000,"channels":2})");
  EXPECT_EQ(to_ordered_json(media::NativeRecordingStopped{"/r/a.wav"}).dump(), R"({"path":"/r/a.wav"})");
}

}  // namespace
}  // namespace quenari
