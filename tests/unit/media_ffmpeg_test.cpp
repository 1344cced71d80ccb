// The ffmpeg commands against the real ffmpeg, on fixtures the tests make,
// each output checked with ffprobe; and against a fake ffmpeg for the texts
// of its failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/logging.hpp"
#include "media/audiobook_files.hpp"
#include "media/audiobook_merge.hpp"
#include "media/conversions.hpp"
#include "media/ffmpeg.hpp"
#include "media_support.hpp"

using namespace quenari;
using namespace quenari::media;
using namespace quenari::test;
namespace fs = std::filesystem;

namespace {

/// An MP3 or AAC frame at 44.1 kHz lasts 23 to 26 ms; encoders pad the
/// start and end by about a frame each.
constexpr double kFrame = 0.027;

// A success is the path the command wrote, so comparing with the destination checks the outcome
// and the answer together, and a failed comparison prints the reason.
std::string answer_or_message(const Result<std::string>& result) {
  return result ? *result : "refused: " + result.error().message();
}

}  // namespace

TEST(MediaTranscode, WritesEachFormatCheckedWithFfprobe) {
  MediaSandbox box;
  const fs::path source = box.dir() / "speech.wav";
  make_tone(source, 2.0);
  struct Case {
    std::string format;
    std::optional<std::uint32_t> bitrate;
    std::string file;
    std::string format_name;
    std::string codec;
    // Filled in for MP3 alone, where the reported rate is expected to be exactly the one asked
    // for, or 192000 when none is given.
    std::optional<int> bit_rate;
  };
  // The folder out/a does not exist beforehand, so the export has to create it. The name ffprobe
  // gives for M4A and M4B is the same because both are MP4 containers.
  const std::vector<Case> cases{
      {"mp3", std::nullopt, "out/a/take.mp3", "mp3", "mp3", 192000},
      {"mp3", 64, "take-64.mp3", "mp3", "mp3", 64000},
      {"m4a", 128, "out/take.m4a", "mov,mp4,m4a,3gp,3g2,mj2", "aac", std::nullopt},
      {"m4b", std::nullopt, "out/take.m4b", "mov,mp4,m4a,3gp,3g2,mj2", "aac", std::nullopt},
      {"wav", std::nullopt, "out/take.wav", "wav", "pcm_s16le", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string destination = (box.dir() / c.file).string();
    // The false keeps the source, which all the cases share.
    auto answer = run_task(transcode_audio_file({source, destination, c.format, false, c.bitrate}, box.context()));
    ASSERT_EQ(answer_or_message(answer), destination);
    const Json probe = probe_media(destination);
    EXPECT_EQ(probe["format"]["format_name"], c.format_name);
    EXPECT_EQ(stream_codecs(probe), std::vector<std::string>{c.codec});
    // Two frames, 0.054 s, allow for the padding an encoder may add at the start and at the end.
    EXPECT_NEAR(media_duration(probe), 2.0, 2 * kFrame);
    if (c.bit_rate) {
      // ffprobe writes this number as a string, hence to_string.
      EXPECT_EQ(probe["streams"][0]["bit_rate"], std::to_string(*c.bit_rate));
    }
  }
  EXPECT_TRUE(fs::exists(source));
  // No temporary file is left beside an export.
  for (const auto& entry : fs::directory_iterator(box.dir() / "out")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

TEST(MediaTranscode, RefusalsComeInTheirOrderAndTouchNothing) {
  MediaSandbox box;
  const fs::path source = box.dir() / "in" / "take.wav";
  fs::create_directories(source.parent_path());
  make_tone(source, 0.5);
  const std::string missing = (box.dir() / "missing.wav").string();
  // Its folder is missing on purpose: if a refusal came after the folder was made, the last check
  // would find it.
  const std::string destination = (box.dir() / "new" / "out.mp3").string();
  struct Case {
    TranscodeRequest request;
    std::string message;
  };
  // Some cases break two rules to fix the order of the checks. A missing source with rate 100
  // reports the source, and "ogg" with rate 100 reports the rate, so the order is source, rate,
  // format. A bad rate is refused for WAV too. Format names are case-sensitive, and the path
  // through in/../in shows that a detour does not hide a destination that is the source.
  const std::vector<Case> cases{
      {{missing, destination, "mp3", false, 100}, "Source audio file does not exist."},
      {{"", destination, "mp3", false, {}}, "Source audio file does not exist."},
      {{source, destination, "ogg", false, 100}, "Audio bitrate must be 64, 96, 128, 160, 192, 256, or 320 kbps."},
      {{source, destination, "wav", false, 100}, "Audio bitrate must be 64, 96, 128, 160, 192, 256, or 320 kbps."},
      {{source, destination, "MP3", false, {}}, "Unsupported audio format: MP3"},
      {{source, source, "wav", true, {}}, "The destination is one of the source files; choose another file name."},
      {{source, (box.dir() / "in" / ".." / "in" / "take.wav").string(), "mp3", false, {}},
       "The destination is one of the source files; choose another file name."},
  };
  const std::string original = read_text(source);
  for (const auto& c : cases) {
    EXPECT_EQ(answer_or_message(run_task(transcode_audio_file(c.request, box.context()))), "refused: " + c.message);
  }
  // One of the cases asks for the source to be deleted as well as overwritten, so its bytes are
  // compared and not just its presence.
  EXPECT_EQ(read_text(source), original);
  EXPECT_FALSE(fs::exists(box.dir() / "new"));
}

TEST(MediaTranscode, KeepsThePreviousFileUntilTheNewOneIsCompleteAndDeletesOnlyOwnSources) {
  MediaSandbox box;
  // Files in this folder count as the application's own, which is what makes deleteSource apply to
  // them.
  const fs::path outputs = box.data_root() / "runtime" / "outputs";
  fs::create_directories(outputs);
  const fs::path own = outputs / "gen-1.wav";
  const fs::path outside = box.dir() / "mine.wav";
  make_tone(own, 0.5);
  make_tone(outside, 0.5);
  // Placed among the application's own files and sent with deleteSource set, so its survival shows
  // that deletion waits for success.
  const fs::path broken = outputs / "broken.wav";
  write_text(broken, "not audio at all");
  const fs::path destination = box.dir() / "export.mp3";
  write_text(destination, "the previous export");

  // A run that fails leaves the previous file and the source as they were. The
  // message is ffmpeg's reason without its banner; the log has all it wrote.
  const auto log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  // The logger is shared by the whole process, so the sink is attached for this one run and taken
  // off again right after it.
  logging::get("quenari_windows::media")->sinks().push_back(log);
  auto failed = run_task(transcode_audio_file({broken, destination, "mp3", true, {}}, box.context()));
  logging::get("quenari_windows::media")->sinks().pop_back();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "Failed to transcode audio: file:" + broken.string() + ": Invalid data found when processing input");
  const auto logged = log->last_formatted();
  // The full ffmpeg text arrives as one log entry, not as one for each line.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("ffmpeg version"), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find("configuration:"), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find("Invalid data found when processing input"), std::string::npos) << logged[0];
  EXPECT_EQ(read_text(destination), "the previous export");
  EXPECT_TRUE(fs::exists(broken));

  // deleteSource removes a source the application made, never one of the user's.
  ASSERT_TRUE(run_task(transcode_audio_file({own, destination, "mp3", true, {}}, box.context())));
  EXPECT_FALSE(fs::exists(own));
  EXPECT_EQ(probe_media(destination)["format"]["format_name"], "mp3");
  // The flag is set here as well; the file stays because it lies outside the outputs folder.
  ASSERT_TRUE(run_task(transcode_audio_file({outside, box.dir() / "x.wav", "wav", true, {}}, box.context())));
  EXPECT_TRUE(fs::exists(outside));
}

namespace {

double stream_duration(const Json& probe, const std::string& type) {
  for (const auto& stream : probe["streams"]) {
    // Durations come as strings from ffprobe, so number_of turns them into numbers. The first
    // stream of the wanted type is used.
    if (stream.value("codec_type", "") == type) return number_of(stream["duration"]);
  }
  // No real length is negative, so a missing stream fails the comparisons that follow.
  return -1;
}

}  // namespace

TEST(MediaVideoExport, ReplacesTheSoundAndKeepsTheWholePicture) {
  MediaSandbox box;
  // A picture of 3.2 s whose own sound stops at 2.3 s, as cameras and editors leave them.
  const fs::path video = box.dir() / "clip.mp4";
  make_media(video, {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=3.2", "-f", "lavfi", "-i",
                     "sine=frequency=300:duration=2.3", "-c:v", "mpeg4", "-c:a", "aac"});
  // Measured from the file instead of taken as 3.2, because the container rounds to whole frames
  // and the exports are compared with what was really there.
  const double picture = stream_duration(probe_media(video), "video");
  ASSERT_NEAR(picture, 3.2, 0.05);
  // The voice changer's path: the video's own, shorter sound as it is extracted for conversion.
  const auto extracted = run_task(extract_media_audio({video.string()}, box.context()));
  ASSERT_TRUE(extracted) << answer_or_message(extracted);
  const fs::path longer = box.dir() / "long-dub.wav";
  // At 4.5 s this outlasts the 3.2 s picture, while the extracted sound of about 2.3 s falls short
  // of it; between them they need both padding and cutting.
  make_tone(longer, 4.5, 600);

  struct Length {
    std::string name;
    fs::path audio;
  };
  const std::vector<Length> lengths{{"audio shorter than the picture", *extracted},
                                    {"audio longer than the picture", longer}};
  // Both lengths use this path, so the second export also has to replace a finished one.
  const std::string destination = (box.dir() / "out" / "clip-dubbed.mp4").string();
  for (const auto& c : lengths) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(answer_or_message(run_task(export_video_with_audio({video, c.audio, destination, {}}, box.context()))),
              destination);
    const Json probe = probe_media(destination);
    EXPECT_EQ(stream_codecs(probe), (std::vector<std::string>{"mpeg4", "aac"}));
    EXPECT_NEAR(stream_duration(probe, "video"), picture, 0.1);
    // The container's length alone could hide a sound track that ends early, which is why the
    // decoded sound is measured next.
    EXPECT_NEAR(media_duration(probe), picture, 0.1);
    EXPECT_NEAR(decoded_seconds(destination), picture, 0.1);  // padded with silence, or cut at the picture's end
  }

  struct Case {
    VideoExportRequest request;
    std::string message;  // empty: ffmpeg's own words, without a prefix
  };
  // The first case also has the bad rate 100, which shows that missing files are reported ahead of
  // it. In the third the destination is the video itself.
  const std::vector<Case> cases{
      {{video, box.dir() / "none.wav", destination, 100}, "Source video or generated audio file does not exist."},
      {{box.dir() / "none.mp4", longer, destination, {}}, "Source video or generated audio file does not exist."},
      {{video, longer, video, {}}, "The destination is one of the source files; choose another file name."},
      {{video, longer, (box.dir() / "rate" / "o.mp4").string(), 100},
       "Audio bitrate must be 64, 96, 128, 160, 192, 256, or 320 kbps."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_or_message(run_task(export_video_with_audio(c.request, box.context()))), "refused: " + c.message);
  }
  EXPECT_TRUE(fs::is_directory(box.dir() / "rate"));  // the bitrate is checked after the folder is made

  // An audio file as the video: ffmpeg's own message, bare.
  auto no_picture = run_task(export_video_with_audio({longer, longer, destination, {}}, box.context()));
  ASSERT_FALSE(no_picture);
  EXPECT_EQ(no_picture.error().message(),
            "Stream map '0:v:0' matches no streams.\nTo ignore this, add a trailing '?' to the map.");
  EXPECT_EQ(stream_codecs(probe_media(destination)), (std::vector<std::string>{"mpeg4", "aac"}));  // still the last export
}

TEST(MediaVideoExport, APictureAnMp4CannotHoldIsEncodedAnew) {
  MediaSandbox box;
  struct Source {
    std::string name;
    std::vector<std::string> codec;
    std::string exported;  // the picture's codec in the MP4
  };
  // A picture is encoded to H.264 just where MP4 cannot carry it, since copying is quicker and
  // loses nothing. The exported codec tells which way was taken.
  const std::vector<Source> sources{
      {"webm.webm", {"-c:v", "libvpx", "-c:a", "libvorbis"}, "h264"},      // VP8: not in MP4
      {"theora.ogv", {"-c:v", "libtheora", "-c:a", "libvorbis"}, "h264"},  // Theora: not in MP4
      {"vp9.webm", {"-c:v", "libvpx-vp9", "-c:a", "libopus"}, "vp9"},      // VP9: copied as it is
  };
  const fs::path sound = box.dir() / "dub.wav";
  // Half as long as the picture, so the length check below also covers padding on the path that
  // encodes anew.
  make_tone(sound, 1.0, 500);
  for (const auto& c : sources) {
    SCOPED_TRACE(c.name);
    const fs::path video = box.dir() / c.name;
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=2", "-f", "lavfi",
                                  "-i",  "sine=frequency=300:duration=2"};
    // Codec choices are output options to ffmpeg, so they have to follow the inputs they apply to.
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    make_media(video, args);
    const std::string destination = (box.dir() / (c.name + "-dubbed.mp4")).string();
    ASSERT_EQ(answer_or_message(run_task(export_video_with_audio({video, sound, destination, {}}, box.context()))),
              destination);
    const Json probe = probe_media(destination);
    EXPECT_EQ(stream_codecs(probe), (std::vector<std::string>{c.exported, "aac"}));
    EXPECT_NEAR(stream_duration(probe, "video"), 2.0, 0.1);
  }
}

TEST(MediaExtract, WritesAMonoWavIntoTheScratchFolder) {
  MediaSandbox box;
  EXPECT_EQ(answer_or_message(run_task(extract_media_audio({(box.dir() / "none.mov").string()}, box.context()))),
            "refused: Source media file does not exist.");
  // The source is checked first, so a refusal leaves no empty folder behind.
  EXPECT_FALSE(fs::exists(box.scratch() / "media"));

  // The space and the accented letter check that the name passes to ffmpeg unharmed.
  const fs::path video = box.dir() / "my clip é.mp4";
  make_media(video, {"-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-f", "lavfi", "-i",
                     "sine=frequency=300:sample_rate=22050:duration=1", "-ac", "2", "-c:v", "mpeg4", "-c:a", "aac"});
  const auto first = run_task(extract_media_audio({video.string()}, box.context()));
  const auto second = run_task(extract_media_audio({video.string()}, box.context()));
  ASSERT_TRUE(first && second) << answer_or_message(first) << answer_or_message(second);
  // Extracting the same file twice must not overwrite the first result, which a caller may still
  // be using. The pattern below allows a second number after the first for telling names apart.
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(std::regex_match(*first, std::regex(box.scratch().string() + "/media/audio-[0-9]+(-[0-9]+)?\\.wav")))
      << *first;
  const Json probe = probe_media(*first);
  EXPECT_EQ(stream_codecs(probe), std::vector<std::string>{"pcm_s16le"});
  // The source was made with two channels from a 22050 Hz tone, so one channel at 44100 Hz shows a
  // real conversion and not a copy.
  EXPECT_EQ(probe["streams"][0]["channels"], 1);
  EXPECT_EQ(probe["streams"][0]["sample_rate"], "44100");
  EXPECT_NEAR(media_duration(probe), 1.0, 0.05);

  // A folder passes the existence test; ffmpeg's message comes back bare.
  auto folder = run_task(extract_media_audio({box.dir().string()}, box.context()));
  ASSERT_FALSE(folder);
  // Unlike the other commands' failures, the text has no prefix of its own when ffmpeg supplies
  // the reason.
  EXPECT_FALSE(folder.error().message().starts_with("Failed to extract media audio"));
  EXPECT_NE(folder.error().message().find("Is a directory"), std::string::npos) << folder.error().message();
}

TEST(MediaChapterAudio, StoresChaptersInTheBooksFolder) {
  MediaSandbox box;
  const fs::path outputs = box.data_root() / "runtime" / "outputs";
  fs::create_directories(outputs);
  // Named and placed like a generated take, so that the command may remove it once the chapter is
  // stored.
  const fs::path wav = outputs / "gen-1.wav";
  make_tone(wav, 1.0);
  // The capital extension checks that an M4A is recognised whatever its case, and the separate
  // folder makes it the user's file.
  const fs::path m4a = box.dir() / "user" / "Chapter.M4A";
  fs::create_directories(m4a.parent_path());
  make_tone(m4a, 1.0, 500, 44100, {"-c:a", "aac"});
  const fs::path chapters = box.data_root() / "audiobooks" / "book-a1b2c3d4" / "chapters";

  // A WAV is encoded to AAC and, being the engine's output, removed.
  auto stored = run_task(persist_audiobook_chapter_audio({wav, "book-a1b2c3d4", "chapter-x1"}, box.context()));
  ASSERT_EQ(answer_or_message(stored), (chapters / "chapter-x1.m4a").string());
  EXPECT_EQ(stream_codecs(probe_media(*stored)), std::vector<std::string>{"aac"});
  // Removal follows a finished store; the stored copy was probed just above.
  EXPECT_FALSE(fs::exists(wav));

  // An M4A is copied unchanged over the stored one; the user's own file stays.
  stored = run_task(persist_audiobook_chapter_audio({m4a, "book-a1b2c3d4", "chapter-x1"}, box.context()));
  ASSERT_TRUE(stored);
  // Equal bytes prove a copy, as a second encoding would change them and lose quality.
  EXPECT_EQ(read_text(*stored), read_text(m4a));
  EXPECT_TRUE(fs::exists(m4a));

  // Stored again from its own stored file: nothing is lost.
  stored = run_task(persist_audiobook_chapter_audio({*stored, "book-a1b2c3d4", "chapter-x1"}, box.context()));
  ASSERT_TRUE(stored);
  // Source and destination are one file here. Opening it for writing before reading would have
  // emptied it.
  EXPECT_EQ(read_text(*stored), read_text(m4a));

  // Identifiers of symbols name folders and files of their own, inside the book folder.
  stored = run_task(persist_audiobook_chapter_audio({m4a, "../..", "!!"}, box.context()));
  // A symbol becomes a tilde and its hex code: a dot is 2E, a slash 2F and an exclamation mark 21.
  // The id "../.." turns into the single folder name ~2E~2E~2F~2E~2E and so cannot climb out of
  // audiobooks.
  EXPECT_EQ(answer_or_message(stored),
            (box.data_root() / "audiobooks" / "~2E~2E~2F~2E~2E" / "chapters" / "~21~21.m4a").string());
  // Two chapters whose ids differ never share a file; ids that name nothing are refused.
  stored = run_task(persist_audiobook_chapter_audio({m4a, "book-a1b2c3d4", "chapter.x1"}, box.context()));
  // Replacing the dot with a hyphen would give chapter-x1 and overwrite the other chapter; the
  // code 2E keeps the two names apart.
  EXPECT_EQ(answer_or_message(stored), (chapters / "chapter~2Ex1.m4a").string());
  EXPECT_TRUE(fs::exists(chapters / "chapter-x1.m4a"));
  // An empty id would leave a bare extension or no folder at all. The 300 letters exceed the 255
  // bytes that common Linux file systems allow for one name.
  for (const auto& [book, chapter, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"", "chapter-x1", "The audiobook id is empty."},
           {"book-a1b2c3d4", "", "The audiobook chapter id is empty."},
           {"book-a1b2c3d4", std::string(300, 'c'), "The audiobook chapter id is too long."}}) {
    EXPECT_EQ(answer_or_message(run_task(persist_audiobook_chapter_audio({m4a, book, chapter}, box.context()))),
              "refused: " + message);
  }

  EXPECT_EQ(answer_or_message(run_task(persist_audiobook_chapter_audio({outputs / "none.wav", "b", "c"}, box.context()))),
            "refused: Source audiobook chapter audio does not exist.");
}

namespace {

/// Start times of the chapters ffprobe finds, with their titles.
std::vector<std::pair<double, std::string>> chapter_marks(const Json& probe) {
  std::vector<std::pair<double, std::string>> marks;
  for (const auto& chapter : probe["chapters"]) {
    // Tags without a title give an empty string, which then fails the comparison instead of
    // throwing.
    marks.emplace_back(number_of(chapter["start_time"]), chapter["tags"].value("title", ""));
  }
  return marks;
}

// The two lists run in step: lengths[i] belongs to sources[i], and the expected marks are sums of
// the lengths before them.
struct BookFixture {
  std::vector<std::string> sources;
  std::vector<double> lengths;  // as ffprobe measures them
};

/// Three chapters: two AAC tones and one espeak-ng reading, in WAV (mixed
/// formats) or encoded to AAC like the others.
BookFixture make_book(const MediaSandbox& box, bool mixed) {
  const fs::path folder = box.data_root() / "audiobooks" / "b" / "chapters";
  fs::create_directories(folder);
  BookFixture book;
  make_tone(folder / "one.m4a", 1.5, 400, 44100, {"-c:a", "aac"});
  platform::ProcessOptions speak;
  speak.program = "espeak-ng";
  speak.args = {"-w", (folder / "two.wav").string(), "Chapter two. The speech engine reads a little."};
  // EXPECT is used because the ASSERT macros return without a value, which a function that returns
  // a BookFixture cannot do.
  EXPECT_TRUE(platform::run_captured(speak));
  const char* two = "two.wav";
  if (!mixed) {
    // The reading is brought to 44100 Hz AAC so that the three chapters agree in codec and rate.
    // The WAV stays in the folder but is not listed as a source.
    make_media(folder / "two.m4a", {"-i", (folder / "two.wav").string(), "-ar", "44100", "-c:a", "aac"});
    two = "two.m4a";
  }
  make_tone(folder / "three.m4a", 1.0, 600, 44100, {"-c:a", "aac"});
  for (const char* name : {"one.m4a", two, "three.m4a"}) {
    book.sources.push_back((folder / name).string());
    // Measured after encoding, since padding makes the files slightly longer than the 1.5 s and
    // 1.0 s asked for.
    book.lengths.push_back(media_duration(probe_media(folder / name)));
  }
  return book;
}

}  // namespace

TEST(MediaMerge, ABookWithChapterMarksTitleAndCoverThatAPlayerShows) {
  MediaSandbox box;
  const BookFixture book = make_book(box, true);
  // The expected length comes from the files, not from the durations in the request, which are
  // wrong on purpose.
  const double total = book.lengths[0] + book.lengths[1] + book.lengths[2];
  const std::string destination = (box.dir() / "Books" / "My Book.m4b").string();
  // The page's durations can be missing (0.001) or wrong; the marks follow the files.
  // A title ending in a backslash comes back as written.
  MergeRequest request{book.sources, destination, "m4b", 64, "My Book",
                       std::vector<AudiobookChapterExport>{{"Opening \\", 0.001}, {"Second = Two", 9.0}, {"", 1.0}},
                       std::nullopt};
  // The destination folder Books does not exist yet, so the merge has to create it.
  ASSERT_EQ(answer_or_message(run_task(merge_audio_files(request, box.context()))), destination);

  const Json probe = probe_media(destination);
  EXPECT_EQ(probe["format"]["tags"]["title"], "My Book");
  EXPECT_EQ(probe["format"]["tags"]["major_brand"], "M4A ");  // the ipod muxer
  EXPECT_NEAR(media_duration(probe), total, 2 * kFrame);
  EXPECT_NEAR(decoded_seconds(destination), total, 2 * kFrame);  // the WAV chapter is not misread
  const auto marks = chapter_marks(probe);
  // An assertion, because the loop below indexes both lists by this size.
  ASSERT_EQ(marks.size(), 3u);
  // A mark starts where the chapters before it end: 0, then the first length, then the first two
  // together. The empty third title becomes "Chapter 3", counted from one. The equals sign and the
  // final backslash have a meaning in ffmpeg's metadata files and so must be escaped on the way
  // in.
  const std::vector<std::pair<double, std::string>> expected{
      {0, "Opening \\"}, {book.lengths[0], "Second = Two"}, {book.lengths[0] + book.lengths[1], "Chapter 3"}};
  for (size_t i = 0; i < marks.size(); ++i) {
    EXPECT_NEAR(marks[i].first, expected[i].first, kFrame) << i;
    EXPECT_EQ(marks[i].second, expected[i].second);
  }
  // The request names no cover, so the picture stream comes from the default one. It is marked as
  // an attached picture, which keeps players from treating the book as a video.
  EXPECT_EQ(stream_codecs(probe), (std::vector<std::string>{"aac", "mjpeg"}));  // the shipped cover
  EXPECT_EQ(probe["streams"].back()["disposition"]["attached_pic"], 1);
  // The working files of the merge are gone after a success, and the next check finds nothing but
  // the book in its folder.
  EXPECT_TRUE(fs::is_empty(box.scratch() / "exports"));
  for (const auto& entry : fs::directory_iterator(box.dir() / "Books")) EXPECT_EQ(entry.path(), destination);
}

TEST(MediaMerge, EachFormatWithItsCoverOrNone) {
  MediaSandbox box;
  const BookFixture book = make_book(box, false);
  const fs::path png = box.dir() / "art" / "Cover.PNG";
  fs::create_directories(png.parent_path());
  make_media(png, {"-f", "lavfi", "-i", "color=c=teal:size=64x64", "-frames:v", "1", "-c:v", "png", "-f", "image2"});
  const std::vector<AudiobookChapterExport> chapters{{"A", 1.5}, {"B", 3}, {"C", 1}};
  struct Case {
    std::string format;
    // A path to a picture, a path to nothing, or no path at all: one of each is tried below.
    std::optional<std::string> cover;
    std::string file;
    std::string format_name;
    std::vector<std::string> codecs;
    // MP4 books carry chapter marks; the MP3 and WAV cases expect none, even though the same
    // chapters are passed.
    size_t marks;
  };
  // The PNG is kept as PNG in the M4A. For the MP3 the named cover is missing, and the default
  // picture takes its place instead of failing the merge, which is why the codec is mjpeg.
  const std::vector<Case> cases{
      {"m4a", png.string(), "book.m4a", "mov,mp4,m4a,3gp,3g2,mj2", {"aac", "png"}, 3},
      {"mp3", (box.dir() / "missing.jpg").string(), "book.mp3", "mp3", {"mp3", "mjpeg"}, 0},
      // The WAV container takes no picture: the shipped cover is left out rather than failing the merge.
      {"wav", std::nullopt, "book.wav", "wav", {"pcm_s16le"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string destination = (box.dir() / c.file).string();
    auto answer = run_task(merge_audio_files({book.sources, destination, c.format, {}, "Title", chapters, c.cover},
                                             box.context()));
    ASSERT_EQ(answer_or_message(answer), destination);
    const Json probe = probe_media(destination);
    EXPECT_EQ(probe["format"]["format_name"], c.format_name);
    EXPECT_EQ(stream_codecs(probe), c.codecs);
    EXPECT_EQ(probe["chapters"].size(), c.marks);
    // Three frames of slack, one for each chapter that is joined.
    EXPECT_NEAR(media_duration(probe), book.lengths[0] + book.lengths[1] + book.lengths[2], 3 * kFrame);
    // The title is checked for M4A and MP3 alone.
    if (c.format != "wav") {
      EXPECT_EQ(probe["format"]["tags"]["title"], "Title");
    }
  }
}

TEST(MediaMerge, TheBookTakesTheShapeMostChaptersHaveAtMost48kHzAndStereo) {
  MediaSandbox box;
  const fs::path folder = box.dir() / "chapters";
  fs::create_directories(folder);
  struct Shape {
    int rate;
    int channels;
  };
  int made = 0;
  auto chapter = [&](Shape shape) {
    // The counter runs through all cases, so no chapter file is overwritten by a later one. The
    // first is chapter-1.
    const fs::path file = folder / ("chapter-" + std::to_string(++made) + ".m4a");
    make_media(file, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(shape.rate) + ":duration=0.6",
                      "-ac", std::to_string(shape.channels), "-c:a", "aac"});
    return file.string();
  };
  struct Case {
    std::string name;
    std::vector<Shape> chapters;
    Shape book;
  };
  // Rate and channels are counted together as one shape. In the first case 44100 Hz mono wins by
  // two to one. The caps come after the choice: 96000 becomes 48000, and six channels become two.
  // With one chapter of each shape the earlier one decides, giving 22050 Hz mono.
  const std::vector<Case> cases{
      {"one 96 kHz stereo chapter among 44.1 kHz mono ones", {{44100, 1}, {96000, 2}, {44100, 1}}, {44100, 1}},
      {"every chapter 96 kHz stereo", {{96000, 2}, {96000, 2}}, {48000, 2}},
      {"mostly 5.1 chapters", {{48000, 6}, {22050, 1}, {48000, 6}}, {48000, 2}},
      {"as many of each: the earlier chapter's", {{22050, 1}, {32000, 2}}, {22050, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sources;
    double total = 0;
    for (const auto& shape : c.chapters) {
      sources.push_back(chapter(shape));
      // Summed from the files as made, since each is a little longer than 0.6 s once encoded.
      total += media_duration(probe_media(sources.back()));
    }
    const std::string destination = (box.dir() / "book.m4b").string();
    ASSERT_EQ(answer_or_message(run_task(merge_audio_files({sources, destination, "m4b", {}, "T", {}, {}}, box.context()))),
              destination);
    // The sound is the first stream of a book, and a cover comes after it.
    const Json audio = probe_media(destination)["streams"][0];
    EXPECT_EQ(audio["sample_rate"], std::to_string(c.book.rate));
    EXPECT_EQ(audio["channels"], c.book.channels);
    // Samples joined without resampling would play at the wrong speed, and decoding shows that as
    // a wrong length even when the header looks right.
    EXPECT_NEAR(decoded_seconds(destination), total, 3 * kFrame);
  }
}

TEST(MediaMerge, RefusalsAndFailuresLeaveThePreviousBookAsItWas) {
  MediaSandbox box;
  const BookFixture book = make_book(box, false);
  const fs::path destination = box.dir() / "book.m4b";
  write_text(destination, "the previous book");
  const std::string same_file = "The destination is one of the source files; choose another file name.";
  // Built from the folder of a real chapter but never created, so that the message can be checked
  // for the bare file name.
  const fs::path missing = fs::path(book.sources[1]).parent_path() / "two-gone.m4a";
  const fs::path notes = box.dir() / "notes.m4a";
  write_text(notes, "Chapter three, typed and never generated.");
  // A valid media file with a picture and no sound: it opens without error, so the check has to
  // look for an audio stream.
  const fs::path picture = box.dir() / "picture.m4a";
  make_media(picture, {"-f", "lavfi", "-i", "color=c=teal:size=64x64:duration=1", "-c:v", "mpeg4", "-f", "mp4"});
  struct Case {
    MergeRequest request;
    std::string message;
  };
  // The first request is wrong in three ways and the empty list is reported first. A line break in
  // a name is refused before the file is looked for, because the text after it could be read as a
  // further entry in a list of files. Chapter errors count from one and give the file name, and
  // add the trimmed title when there is one.
  const std::vector<Case> cases{
      {{{}, destination, "ogg", 224, {}, {}, {}}, "No chapter audio files were provided for export."},
      {{book.sources, destination, "m4b", 0, {}, {}, {}}, "Audio bitrate must be 64, 96, 128, 160, 192, 256, or 320 kbps."},
      {{book.sources, destination, "M4B", {}, {}, {}, {}}, "Unsupported audio format: M4B"},
      {{{book.sources[0], book.sources[1] + "\nfile '/etc/passwd'"}, destination, "m4b", {}, {}, {}, {}},
       "Chapter audio file names must not contain line breaks."},
      {{{book.sources[0], book.sources[2]}, book.sources[2], "m4a", {}, {}, {}, {}}, same_file},
      // Every chapter must be there and be audio, or the book would silently lack it.
      {{{book.sources[0], missing.string(), book.sources[2]}, destination, "m4b", {}, "T", {}, {}},
       "Chapter 2 (two-gone.m4a) could not be found."},
      {{{book.sources[0], book.sources[1], notes.string()}, destination, "m4b", {}, "T",
        std::vector<AudiobookChapterExport>{{"One", 1}, {"Two", 1}, {" The Storm ", 1}}, {}},
       "Chapter 3 \"The Storm\" (notes.m4a) is not readable audio."},
      {{{picture.string(), book.sources[1]}, destination, "mp3", {}, "T", {}, {}},
       "Chapter 1 (picture.m4a) is not readable audio."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_or_message(run_task(merge_audio_files(c.request, box.context()))), "refused: " + c.message);
  }
  // This chapter was named as the destination in one case and must still be playable.
  EXPECT_EQ(probe_media(book.sources[2])["streams"][0]["codec_name"], "aac");
  EXPECT_EQ(read_text(destination), "the previous book");

  // ffmpeg fails part way: the previous book and no scratch file remain.
  box.fake_program("ffmpeg", "echo \"$@\" > /dev/null; printf 'writing the book\\n' >&2; exit 1");
  // Just ffmpeg is replaced, so the chapters still pass the check made with ffprobe and the
  // failure falls in the merge itself.
  auto failed = run_task(merge_audio_files({book.sources, destination, "m4b", {}, "T", {}, {}}, box.context()));
  EXPECT_EQ(answer_or_message(failed), "refused: Failed to merge audio files: writing the book");
  EXPECT_EQ(read_text(destination), "the previous book");
  EXPECT_TRUE(fs::is_empty(box.scratch() / "exports"));
  // Names that begin with a dot would be partial books left beside the destination.
  for (const auto& entry : fs::directory_iterator(box.dir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

TEST(MediaFfmpegRun, AFullDiskFailsTheRunEvenWhenFfmpegEndsWithCodeZero) {
  // /dev/full refuses every write with ENOSPC. A short WAV fits ffmpeg's
  // buffer until the trailer, whose failure ffmpeg 5 reports and then ends
  // with code 0; an MP4 fails at its header and ends with code 1.
  struct Case {
    std::string name;
    std::vector<std::string> format;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"wav", {"-c:a", "pcm_s16le", "-f", "wav"}, "Error writing trailer of file:/dev/full: No space left on device"},
      {"mp4",
       {"-c:a", "aac", "-f", "mp4"},
       "Could not write header for output file #0 (incorrect codec parameters ?): No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The -y lets ffmpeg open a path that already exists, as /dev/full does. A tenth of a second
    // keeps the WAV small enough to stay in the buffer.
    std::vector<std::string> args{"-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.1"};
    args.insert(args.end(), c.format.begin(), c.format.end());
    args.push_back(file_url("/dev/full"));
    const auto outcome = run_task(run_ffmpeg("ffmpeg", args));
    // The exit code alone would pass the WAV case, so the outcome also has to depend on what
    // ffmpeg wrote.
    EXPECT_EQ(outcome.kind, FfmpegOutcome::Kind::Failed);
    // Of all the lines ffmpeg prints, the detail keeps the one that names the cause.
    EXPECT_EQ(outcome.detail, c.reason);
  }

  // The commands then refuse with ffmpeg's reason, under the name the user
  // chose, and keep the previous file.
  MediaSandbox box;
  const fs::path input = box.dir() / "in.wav";
  // Four bytes are enough, since the fake ffmpeg below does not read its input.
  write_text(input, "RIFF");
  const fs::path folder = box.dir() / "out";
  fs::create_directories(folder);
  write_text(folder / "t.m4a", "the previous export");
  write_text(folder / "v.mp4", "the previous video");
  // The empty loop leaves the last argument, the output, in $last. The script writes half a file
  // there, then prints a progress text ended by a carriage return, the real error, a second error
  // on closing and a line of encoder figures, and ends with code 0. The first error alone must
  // reach the user, without the progress text before it or the lines after it.
  box.fake_program("ffmpeg",
                   "for last; do :; done; printf 'half' > \"${last#file:}\"\n"
                   "printf 'size=       2kB time=00:00:00.02\\rError writing trailer of %s: No space left on device\\n"
                   "Error closing file %s: No space left on device\\n[aac @ 0x55d0] Qavg: 65278.430\\n' "
                   "\"$last\" \"$last\" >&2; exit 0");
  box.hide_system_programs();
  // The script names the file it was given, so finding the chosen name in the message shows that
  // the temporary one was put back to it.
  EXPECT_EQ(answer_or_message(run_task(transcode_audio_file({input, folder / "t.m4a", "m4a", false, {}}, box.context()))),
            "refused: Failed to transcode audio: Error writing trailer of file:" + (folder / "t.m4a").string() +
                ": No space left on device");
  EXPECT_EQ(answer_or_message(run_task(export_video_with_audio({input, input, folder / "v.mp4", {}}, box.context()))),
            "refused: Error writing trailer of file:" + (folder / "v.mp4").string() + ": No space left on device");
  EXPECT_EQ(read_text(folder / "t.m4a"), "the previous export");
  EXPECT_EQ(read_text(folder / "v.mp4"), "the previous video");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"t.m4a", "v.mp4"}));  // no partial file either
}

TEST(MediaFakeFfmpeg, FailureTextsOfEachCommand) {
  MediaSandbox box;
  const fs::path input = box.dir() / "in.wav";
  write_text(input, "RIFF");
  // Not created here, so the commands that write into it have to make it.
  const fs::path folder = box.data_root() / "out";
  // The merge checks its chapters with ffprobe first: this one finds audio.
  box.fake_program("ffprobe",
                   "echo '{\"streams\":[{\"codec_name\":\"pcm_s16le\",\"sample_fmt\":\"s16\",\"sample_rate\":"
                   "\"44100\",\"channels\":1,\"duration\":\"1.0\"}]}'");
  // Runs the five commands in a fixed order: transcode, video export, extraction, chapter, merge.
  // Braces evaluate from left to right, so the messages in a case line up with these positions.
  auto run_all = [&] {
    return std::vector<std::string>{
        answer_or_message(run_task(transcode_audio_file({input, folder / "t.mp3", "mp3", false, {}}, box.context()))),
        answer_or_message(run_task(export_video_with_audio({input, input, folder / "v.mp4", {}}, box.context()))),
        answer_or_message(run_task(extract_media_audio({input.string()}, box.context()))),
        answer_or_message(run_task(persist_audiobook_chapter_audio({input, "b", "c"}, box.context()))),
        answer_or_message(run_task(merge_audio_files({{input.string()}, folder / "m.m4b", "m4b", {}, {}, {}, {}},
                                                     box.context()))),
    };
  };
  struct Case {
    std::string stderr_script;
    std::vector<std::string> messages;
  };
  const std::string os = "No such file or directory (os error 2)";
  // Three commands put their own sentence before ffmpeg's words, while the export and the
  // extraction pass them on bare, so blank output leaves those two with an empty message. When
  // ffmpeg cannot be started, all five use their prefix. The third script kills itself with a
  // signal, which counts as a failure like an exit code, and its stray byte becomes the
  // replacement character.
  const std::vector<Case> cases{
      {"printf '  ffmpeg says no\\n\\n' >&2; exit 1",
       {"refused: Failed to transcode audio: ffmpeg says no", "refused: ffmpeg says no", "refused: ffmpeg says no",
        "refused: Failed to persist audiobook chapter audio: ffmpeg says no",
        "refused: Failed to merge audio files: ffmpeg says no"}},
      {"printf ' \\t\\r\\n' >&2; exit 3",
       {"refused: Failed to transcode audio.", "refused: ", "refused: ",
        "refused: Failed to persist audiobook chapter audio.", "refused: Failed to merge audio files."}},
      {"printf 'bad \\377 byte' >&2; kill -9 $$",
       {"refused: Failed to transcode audio: bad \xEF\xBF\xBD byte", "refused: bad \xEF\xBF\xBD byte",
        "refused: bad \xEF\xBF\xBD byte", "refused: Failed to persist audiobook chapter audio: bad \xEF\xBF\xBD byte",
        "refused: Failed to merge audio files: bad \xEF\xBF\xBD byte"}},
      {"", {"refused: Failed to transcode audio: " + os, "refused: Failed to export video: " + os,
            "refused: Failed to extract media audio: " + os, "refused: Failed to persist audiobook chapter audio: " + os,
            "refused: Failed to merge audio files: " + os}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stderr_script);
    // An empty script stands for no ffmpeg at all, so the fake is removed instead of written.
    if (c.stderr_script.empty()) {
      fs::remove(box.dir() / "bin" / "ffmpeg");
    } else {
      box.fake_program("ffmpeg", c.stderr_script);
    }
    // Keeps the real ffmpeg out of reach, without which the case with no fake would find it and
    // succeed.
    box.hide_system_programs();
    EXPECT_EQ(run_all(), c.messages);
  }
  // Messages name the destination the user chose, not the temporary file written first.
  box.fake_program("ffmpeg", "for last; do :; done; echo \"$last: Permission denied\" >&2; exit 1");
  // The script prints its last argument, the path it was really given, yet the message must show
  // t.mp3.
  EXPECT_EQ(run_all()[0], "refused: Failed to transcode audio: file:" + (folder / "t.mp3").string() + ": Permission denied");

  // Warnings on a successful run are no failure; the standard input is empty.
  box.fake_program("ffmpeg",
                   "read line && exit 9\n"
                   "for last; do :; done; printf 'out' > \"${last#file:}\"; echo 'deprecated option' >&2; exit 0");
  box.hide_system_programs();
  // The script ends with code 9 if it can read a line, so success shows that the input was empty
  // and that ffmpeg could not wait for an answer or take one meant for the program.
  const auto answers = run_all();
  EXPECT_EQ(answers[0], (folder / "t.mp3").string());
  EXPECT_EQ(answers[1], (folder / "v.mp4").string());
  // Index 2, the extraction, is skipped because its file name carries a number that is not known
  // beforehand.
  EXPECT_EQ(answers[3], (box.data_root() / "audiobooks" / "b" / "chapters" / "c.m4a").string());
  EXPECT_EQ(answers[4], (folder / "m.m4b").string());
  // The fake wrote this text to the path it was given, so finding it here shows that the finished
  // file was moved to the destination.
  EXPECT_EQ(read_text(folder / "m.m4b"), "out");
}
