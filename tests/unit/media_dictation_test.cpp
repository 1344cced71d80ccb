// Reference audio dictation: the culture table, every failure text with fake
// ffmpeg and recogniser programs, and a sentence spoken by espeak-ng read
// back by the real recogniser.

#include <signal.h>

#include <cctype>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "dispatch_support.hpp"
#include "media/dictation.hpp"
#include "media_support.hpp"

using namespace quenari;
using namespace quenari::media;
using namespace quenari::test;
namespace fs = std::filesystem;

namespace {

// Folds both outcomes into one string, so a table can hold expected answers and expected refusals
// in the same column.
std::string answer_or_message(const Result<std::string>& result) {
  return result ? *result : "refused: " + result.error().message();
}

/// Files left in the scratch folder's `transcription`.
std::size_t scratch_files(const MediaSandbox& box) {
  // A folder that does not exist sets the error and ends the loop before it starts, so the count
  // is 0 both for an empty folder and for one never made.
  std::error_code ec;
  std::size_t count = 0;
  for (fs::directory_iterator it(box.scratch() / "transcription", ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

class Dictation : public ::testing::Test {
 protected:
  Dictation() { make_tone(source_, 1.0, 440, 44100); }

  /// A recogniser script at a full path of its own.
  fs::path recognizer(const std::string& body) {
    // The path is the same on each call, so a new script replaces the one before it.
    const fs::path path = box_.dir() / "recognizer";
    write_program(path, body + "\n");
    return path;
  }
  Result<std::string> transcribe(const fs::path& program, std::optional<std::string> language = std::nullopt,
                                 std::chrono::milliseconds limit = kRecognizerLimit) {
    return run_task(transcribe_reference_audio({source_.string(), std::move(language)},
                                               {box_.context().data_root, program, limit}));
  }

  // Declared before source_, whose path is taken from it: members are built in the order of their
  // declaration.
  MediaSandbox box_;
  // The space and the doubled extension show that the name reaches the programs as one argument
  // and is not judged by its first extension.
  fs::path source_ = box_.dir() / "reference take.mp4.wav";
};

}  // namespace

TEST(DictationCulture, LanguageNamesAndCodesChooseTheRecogniser) {
  // Names and two-letter codes are matched after trimming and without regard to case, and anything
  // else falls back to en-US. A full tag such as "fr-FR" is not in the table, nor is a name with a
  // doubled space inside. The Korean case with escaped bytes begins with the Kelvin sign, whose
  // lower case is a plain k, so lowering covers more than ASCII.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {std::nullopt, "en-US"},      {"", "en-US"},          {" French ", "fr-FR"},     {"FR", "fr-FR"},
      {"Mandarin Chinese", "zh-CN"}, {"british english", "en-US"}, {"fr-FR", "en-US"}, {"français", "en-US"},
      {"German", "de-DE"},           {"es", "es-ES"},         {"Italian", "it-IT"},     {"portuguese", "pt-BR"},
      {"JA", "ja-JP"},               {"chinese", "zh-CN"},    {"\tkorean\n", "ko-KR"},  {"\xE2\x84\xAAO", "ko-KR"},
      {"english ", "en-US"},         {"american  english", "en-US"}};
  for (const auto& [language, culture] : cases) {
    EXPECT_EQ(speech_culture_for_language(language), culture) << language.value_or("(absent)");
  }
}

TEST_F(Dictation, TheRecognisersAnswerBecomesTheCommandsAnswer) {
  struct Case {
    std::string script;
    std::string answer;
  };
  // The first script echoes the culture from its environment and the first four bytes of the
  // audio, which proves a WAV was passed. Byte 351 octal is not valid UTF-8 and becomes the
  // replacement character. On a failing exit code the error stream is preferred, then the output,
  // then a general text; blank output with code 0 means no speech was found.
  const std::vector<Case> cases{
      {"printf '  %s heard at %s\\n' \"$QUENARI_SPEECH_CULTURE\" \"$(head -c 4 \"$QUENARI_AUDIO_PATH\")\"",
       "fr-FR heard at RIFF"},
      {"printf 'caf\\351\\n'", "caf\xEF\xBF\xBD"},
      {"echo; echo '  ' >&2; exit 0", "refused: Speech recognition did not detect any speech in the reference audio."},
      {"echo partial; echo ' no recogniser for this language ' >&2; exit 1", "refused: no recogniser for this language"},
      {"echo ' only this '; exit 1", "refused: only this"},
      {"exit 3", "refused: Speech recognition failed."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_or_message(transcribe(recognizer(c.script), "french")), c.answer) << c.script;
    // The converted copy has to go after a refusal as well as after an answer.
    EXPECT_EQ(scratch_files(box_), 0u) << c.script;
  }
  EXPECT_TRUE(fs::exists(source_));
}

TEST_F(Dictation, ARecogniserThatHangsIsStoppedAtTheLimit) {
  const fs::path pid_file = box_.dir() / "pid";
  // The exec keeps the shell's process id, so the noted id is that of the sleeping program itself.
  const auto program = recognizer("echo $$ > '" + pid_file.string() + "'; exec sleep 300");
  const auto started = std::chrono::steady_clock::now();
  // The limit leaves a busy machine time to start the recogniser (it notes its id first).
  EXPECT_EQ(answer_or_message(transcribe(program, std::nullopt, std::chrono::seconds(2))),
            "refused: Speech recognition timed out while reading the reference audio.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, test::kPatience);
  const std::string noted = read_text(pid_file);
  // Also guards the conversion below, since std::stoi throws on an empty text.
  ASSERT_FALSE(noted.empty()) << "the recogniser was stopped before it started";
  const pid_t pid = std::stoi(noted);
  // Signal 0 sends nothing and just asks whether the process exists. An ended process still
  // answers until it is reaped, hence the wait.
  EXPECT_TRUE(test::wait_until([pid] { return ::kill(pid, 0) != 0; }, "the stopped recogniser to end"));
  EXPECT_EQ(scratch_files(box_), 0u);
}

TEST_F(Dictation, FailuresBeforeTheRecogniserRuns) {
  const auto program = recognizer("echo never");
  auto missing = run_task(transcribe_reference_audio({(box_.dir() / "missing.wav").string(), std::nullopt},
                                                     {box_.context().data_root, program}));
  EXPECT_EQ(answer_or_message(missing), "refused: Reference audio file does not exist.");
  // The source is checked before any folder is made.
  EXPECT_FALSE(fs::exists(box_.scratch() / "transcription"));

  // The conversion has succeeded by this point, so the error concerns the recogniser alone.
  EXPECT_EQ(answer_or_message(transcribe(box_.dir() / "no-such-recognizer")),
            "refused: Failed to start the speech recognizer: No such file or directory (os error 2)");

  // A folder passes the source check and fails in ffmpeg.
  auto folder = run_task(transcribe_reference_audio({box_.dir().string(), std::nullopt}, {box_.context().data_root, program}));
  EXPECT_TRUE(answer_or_message(folder).starts_with("refused: Failed to convert reference audio to WAV for transcription: "))
      << answer_or_message(folder);

  struct Case {
    std::string ffmpeg;
    std::string message;
  };
  // A reason follows a colon, with its blanks trimmed; when ffmpeg writes nothing but blanks the
  // sentence ends in a full stop instead.
  const std::vector<Case> cases{
      {"echo 'Invalid data found when processing input ' >&2; exit 1",
       "refused: Failed to convert reference audio to WAV for transcription: Invalid data found when processing input"},
      {"echo '   ' >&2; exit 1", "refused: Failed to convert reference audio to WAV for transcription."},
  };
  for (const auto& c : cases) {
    box_.fake_program("ffmpeg", c.ffmpeg);
    EXPECT_EQ(answer_or_message(transcribe(program)), c.message);
  }
  box_.hide_system_programs();
  // Both steps are needed: with the fake removed but the system's programs still in view, the real
  // ffmpeg would be found.
  fs::remove(box_.dir() / "bin" / "ffmpeg");
  EXPECT_EQ(answer_or_message(transcribe(program)),
            "refused: Failed to convert reference audio for transcription: No such file or directory (os error 2)");
  EXPECT_EQ(scratch_files(box_), 0u);
}

TEST_F(Dictation, TheCommandRunsTheRecogniserBesideTheProgram) {
  const auto table = app::build_program_commands(box_.context().data_root);
  // The tone holds no words, so reaching the no-speech answer shows that the conversion and the
  // recogniser both ran. A null language is accepted like an absent one.
  EXPECT_EQ(call(table, "transcribe_reference_audio", Json{{"sourcePath", source_.string()}, {"language", nullptr}}),
            std::pair(false, std::string("Speech recognition did not detect any speech in the reference audio.")));
  EXPECT_EQ(call(table, "transcribe_reference_audio", Json{{"language", "en"}}),
            std::pair(false, std::string("invalid args `sourcePath` for command `transcribe_reference_audio`: command "
                                         "transcribe_reference_audio missing required key sourcePath")));
}

TEST_F(Dictation, TheLocalRecogniserReadsBackASpokenSentence) {
  const std::string sentence = "Please call me when you arrive at the station";
  platform::ProcessOptions speak;
  speak.program = "espeak-ng";
  // Speaks into source_, replacing the tone made by the fixture.
  speak.args = {"-v", "en-us+klatt", "-s", "150", "-w", source_.string(), sentence};
  auto spoken = platform::run_captured(speak);
  ASSERT_TRUE(spoken && spoken->status.code == 0);

  const fs::path program = recognizer_program();
  ASSERT_TRUE(program.is_absolute()) << "build the recogniser beside the tests";
  auto heard = transcribe(program, "English");
  ASSERT_TRUE(heard) << heard.error().message();
  std::istringstream expected(sentence), got(*heard);
  std::set<std::string> words;
  // A set, so the order of the heard words and any repeats do not matter.
  for (std::string word; got >> word;) words.insert(word);
  int found = 0, total = 0;
  for (std::string word; expected >> word; ++total) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values.
    for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    found += words.contains(word);
  }
  // Two thirds in whole numbers: the sentence has nine words, so 27 times a third, or at least six
  // of them, must be heard. Asking for all nine would tie the test to the recogniser's accuracy.
  EXPECT_GE(found * 3, total * 2) << "heard: " << *heard;
  EXPECT_EQ(scratch_files(box_), 0u);

  // The same spoken file is refused for French by the real recogniser, with advice the user can
  // act on instead of a wrong transcript.
  EXPECT_EQ(answer_or_message(transcribe(program, "French")),
            "refused: No desktop speech recognizer is installed for this language. Install a pocketsphinx language "
            "model, then try Auto Transcribe again.");
}
