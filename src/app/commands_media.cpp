// The audio and media commands: ffmpeg conversions, the audiobook files and
// merge, plain file access for the interface, the microphone recorder and
// reference audio dictation.

#include "app/commands.hpp"
#include "media/audio_files.hpp"
#include "media/audiobook_files.hpp"
#include "media/audiobook_merge.hpp"
#include "media/conversions.hpp"
#include "media/dictation.hpp"
#include "media/native_recorder.hpp"
#include "media/reveal.hpp"

namespace quenari::app {

namespace {

struct PathArgs {
  std::string path;
  static constexpr auto fields() { return std::tuple{platform::arg("path", &PathArgs::path)}; }
};

// Turns a call that yields a path into the command's answer: the path as a JSON string, or the
// error's message as the failure.
CommandOutcome as_path(const Result<std::string>& path) {
  if (!path) return fail(path.error().message());
  return OrderedJson(*path);
}

// For calls with nothing to return; success is null, which the interface can tell from a failure.
CommandOutcome as_null(const Status& status) {
  if (!status) return fail(status.error().message());
  return OrderedJson(nullptr);
}

// Same shape as as_path, but the record is written by its to_ordered_json overload.
template <class T>
CommandOutcome as_record(const Result<T>& record) {
  if (!record) return fail(record.error().message());
  return to_ordered_json(*record);
}

}  // namespace

// Coroutine work is registered with task and awaited; plain functions go to blocking_task or
// at_once. Each closure copies the context or the data root function it needs, so nothing refers
// back to this function's parameters once it has returned.
void register_media_commands(CommandTable& table, const DataRootFn& data_root) {
  const media::MediaContext context{data_root};
  // args is a reference used across the await, so the caller has to keep the decoded request alive
  // until the coroutine ends. The other task handlers here rely on the same.
  table.task("transcode_audio_file", [context](const media::TranscodeRequest& args) -> asio::awaitable<CommandOutcome> {
    co_return as_path(co_await media::transcode_audio_file(args, context));
  });
  table.task("export_video_with_audio",
             [context](const media::VideoExportRequest& args) -> asio::awaitable<CommandOutcome> {
               co_return as_path(co_await media::export_video_with_audio(args, context));
             });
  table.task("extract_media_audio", [context](const media::ExtractRequest& args) -> asio::awaitable<CommandOutcome> {
    co_return as_path(co_await media::extract_media_audio(args, context));
  });
  table.task("persist_audiobook_chapter_audio",
             [context](const media::ChapterAudioRequest& args) -> asio::awaitable<CommandOutcome> {
               co_return as_path(co_await media::persist_audiobook_chapter_audio(args, context));
             });
  table.task("merge_audio_files", [context](const media::MergeRequest& args) -> asio::awaitable<CommandOutcome> {
    co_return as_path(co_await media::merge_audio_files(args, context));
  });
  table.task("reveal_in_explorer", [](const PathArgs& args) -> asio::awaitable<CommandOutcome> {
    co_return as_null(co_await media::reveal_in_explorer(args.path));
  });
  table.blocking_task("save_audiobook_cover", [data_root](const media::CoverRequest& args) {
    return as_path(media::save_audiobook_cover(args, data_root));
  });
  table.blocking_task("save_audiobook_text", [data_root](const media::BookTextRequest& args) {
    return as_path(media::save_audiobook_text(args, data_root));
  });
  // The return type is spelled out because the branches return different types, which a lambda
  // cannot deduce; handlers that only forward as_path or as_null need none.
  table.blocking_task("load_audiobook_text", [data_root](const media::BookIdRequest& args) -> CommandOutcome {
    auto text = media::load_audiobook_text(args, data_root);
    if (!text) return fail(text.error().message());
    // Success has two cases: a text that is there, even an empty one, is moved into the answer,
    // and one that is not there becomes null rather than an error.
    return *text ? OrderedJson(std::move(**text)) : OrderedJson(nullptr);
  });
  table.blocking_task("save_audio_file", [](const media::SaveFileRequest& args) {
    return as_null(media::save_audio_file(args));
  });
  table.blocking_task("save_temp_audio_file", [](const media::SaveTempRequest& args) {
    return as_path(media::save_temp_audio_file(args));
  });
  // Unlike the deletion below, this passes on only the given path and no data root.
  table.blocking_task("read_audio_file", [](const PathArgs& args) -> CommandOutcome {
    auto bytes = media::read_audio_file(args.path);
    if (!bytes) return fail(bytes.error().message());
    return OrderedJson(*bytes);
  });
  table.task("transcribe_reference_audio",
             [data_root](const media::DictationRequest& args) -> asio::awaitable<CommandOutcome> {
               // Built as a named local: GCC 12 destroys an aggregate temporary inside a co_await twice.
               media::DictationContext context{data_root, media::recognizer_program()};
               // The context is given away here and must not be used afterwards. It is built per
               // call, so recognizer_program() is asked again for every dictation.
               auto text = co_await media::transcribe_reference_audio(args, std::move(context));
               if (!text) co_return fail(text.error().message());
               co_return OrderedJson(std::move(*text));
             });
  // Both wait on the event-loop thread for the recorder's own thread.
  table.at_once("start_native_recording", [data_root](platform::NoArgs, media::NativeRecorderState& state) {
    return as_record(media::start_native_recording(state, data_root));
  });
  // Works on the same kind of NativeRecorderState reference as the start command, through which a
  // stop reaches the recording begun earlier. Both answer with a record, not a bare path.
  table.at_once("stop_native_recording", [](platform::NoArgs, media::NativeRecorderState& state) {
    return as_record(media::stop_native_recording(state));
  });
  // Also receives the data root function, which the save and read commands for single audio files
  // do without. Success is null, so the answer does not say how many files were removed.
  table.blocking_task("delete_audio_files", [data_root](const media::DeleteFilesRequest& args) {
    return as_null(media::delete_audio_files(args, data_root));
  });
}

}  // namespace quenari::app
