/*
 * Builds ffmpeg command lines and runs them to convert audio, put new sound under a video, and
 * extract a media file's audio as WAV. The argument builders only assemble lists; the coroutines
 * check the input, pick an output, run ffmpeg and report the result. Transcoding and video export
 * write to a `PendingOutput` and commit it after a successful run, while extraction writes a
 * scratch file and keeps it. `pcm_wav_arguments` also serves the audiobook merge, and
 * `transcode_arguments` the chapter store.
 */
#include "media/conversions.hpp"

#include <unistd.h>

#include "core/text.hpp"
#include "media/audio_args.hpp"
#include "media/ffmpeg.hpp"
#include "media/media_names.hpp"
#include "media/media_paths.hpp"
#include "media/output_files.hpp"

namespace quenari::media {
namespace fs = std::filesystem;

std::vector<std::string> transcode_arguments(const fs::path& source, const std::vector<std::string>& codec_args,
                                             const fs::path& output) {
  // "-y" lets ffmpeg overwrite an output that already exists instead of asking. The codec options
  // must stand between input and output, because ffmpeg applies options to the next file named.
  std::vector<std::string> args{"-y", "-i", file_url(source)};
  args.insert(args.end(), codec_args.begin(), codec_args.end());
  args.push_back(file_url(output));
  return args;
}

// The video is input 0 and the sound input 1. Mapping the first picture of one and the first sound
// of the other leaves out the video's own soundtrack.
std::vector<std::string> video_export_arguments(const fs::path& video, const fs::path& audio, std::uint32_t bitrate_kbps,
                                                const fs::path& output, Picture picture) {
  // The picture is never cut: the sound is padded with silence without end
  // and the output stops with the picture, so a shorter sound ends in
  // silence and a longer one is cut where the picture ends.
  std::vector<std::string> args{"-y", "-i", file_url(video), "-i", file_url(audio), "-map", "0:v:0", "-map", "1:a:0"};
  // Copying is fast and loses nothing, but works only if the output format accepts the codec;
  // encoding is slower and takes what ffmpeg can decode.
  if (picture == Picture::Copied) {
    args.insert(args.end(), {"-c:v", "copy"});
  } else {
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p"});
  }
  // With a 60 second picture, a 45 second sound gets 15 seconds of silence, and a 70 second one
  // loses its last 10. "apad" needs "-shortest": the padding has no end of its own.
  args.insert(args.end(), {"-c:a", "aac", "-b:a", std::to_string(bitrate_kbps) + "k", "-af", "apad", "-shortest",
                           file_url(output)});
  return args;
}

// "-vn" keeps a video's picture or an embedded cover out, so the result is plain 16-bit PCM in the
// given channel count and rate.
std::vector<std::string> pcm_wav_arguments(const fs::path& source, int channels, int sample_rate, const fs::path& output) {
  return {"-y",  "-i", file_url(source), "-vn", "-ac", std::to_string(channels), "-ar", std::to_string(sample_rate),
          "-c:a", "pcm_s16le", file_url(output)};
}

std::vector<std::string> extract_arguments(const fs::path& source, const fs::path& output) {
  return pcm_wav_arguments(source, 1, 44100, output);
}

asio::awaitable<Result<std::string>> transcode_audio_file(TranscodeRequest request, MediaContext context) {
  const fs::path source = request.source_path;
  const fs::path destination = request.destination_path;
  // All refusals come before the folder is created and the output reserved, so a bad request
  // changes nothing on disk.
  if (!input_exists(source)) co_return fail("Source audio file does not exist.");
  auto bitrate = apply_bitrate_rule(request.bitrate_kbps);
  if (!bitrate) co_return fail(bitrate.error());
  auto codec_args = audio_codec_args(request.format, *bitrate);
  if (!codec_args) co_return fail(codec_args.error());
  // ffmpeg would otherwise read a file that is about to be replaced by its own result.
  if (same_file(source, destination)) co_return fail(kDestinationIsSource);
  if (auto folder = create_parent_folder(destination); !folder) co_return fail(folder.error());
  // The old destination stays until the new file is complete.
  auto output = PendingOutput::reserve(destination);
  if (!output) co_return fail(output.error());

  const auto outcome =
      co_await run_ffmpeg(resolve_ffmpeg(context.data_root), transcode_arguments(source, *codec_args, output->path()));
  if (!outcome.succeeded()) co_return fail(output->with_destination_name(failure_message("Failed to transcode audio", outcome)));
  // Must precede the removal of the source below: if the commit fails, the source is still there.
  if (auto committed = output->commit(); !committed) co_return fail(committed.error());

  // Only a file the application made is ever removed; a failure here is not reported.
  if (request.delete_source && !same_path_text(source, destination) &&
      inside_folders(source, own_folders(context.data_root))) {
    ::unlink(source.c_str());
  }
  co_return request.destination_path;
}

asio::awaitable<Result<std::string>> export_video_with_audio(VideoExportRequest request, MediaContext context) {
  const fs::path video = request.source_video_path;
  const fs::path audio = request.audio_path;
  const fs::path destination = request.destination_path;
  if (!input_exists(video) || !input_exists(audio)) co_return fail("Source video or generated audio file does not exist.");
  // Neither input may be the destination, because the commit would replace it.
  if (same_file(video, destination) || same_file(audio, destination)) co_return fail(kDestinationIsSource);
  if (auto folder = create_parent_folder(destination); !folder) co_return fail(folder.error());
  const fs::path program = resolve_ffmpeg(context.data_root);
  auto bitrate = apply_bitrate_rule(request.bitrate_kbps);
  if (!bitrate) co_return fail(bitrate.error());
  auto output = PendingOutput::reserve(destination);
  if (!output) co_return fail(output.error());

  // The first try copies the picture, relying on the default of the `picture` parameter.
  auto outcome = co_await run_ffmpeg(program, video_export_arguments(video, audio, *bitrate, output->path()));
  // Some pictures cannot be copied into the chosen format (a WebM's VP8 into
  // MP4): the picture is then encoded anew. A failure of that too reports
  // the first run's reason, which names what was wrong with the sources.
  if (outcome.kind == FfmpegOutcome::Kind::Failed) {
    // Tried only when ffmpeg ran and failed; if it could not be run, a second try with the same
    // program would not help. "-y" lets this run write over what the first left at the same path.
    auto encoded = co_await run_ffmpeg(
        program, video_export_arguments(video, audio, *bitrate, output->path(), Picture::Encoded));
    // A failed second run is dropped here, so `outcome` still holds the first run's error for the
    // checks below.
    if (encoded.succeeded()) outcome = std::move(encoded);
  }
  if (outcome.kind == FfmpegOutcome::Kind::NotRun) co_return fail("Failed to export video: " + outcome.detail);
  // The path given to ffmpeg was the pending one, so the message is passed through
  // `with_destination_name` before it reaches the user.
  if (outcome.kind == FfmpegOutcome::Kind::Failed) co_return fail(output->with_destination_name(outcome.detail));
  if (auto committed = output->commit(); !committed) co_return fail(committed.error());
  co_return request.destination_path;
}

asio::awaitable<Result<std::string>> extract_media_audio(ExtractRequest request, MediaContext context) {
  const fs::path source = request.source_path;
  if (!input_exists(source)) co_return fail("Source media file does not exist.");
  auto folder = scratch_folder("media");
  if (!folder) co_return fail(folder.error());
  // The caller chooses no destination here: the scratch file itself is the result, and its path is
  // the answer.
  auto output = ScratchFile::create(*folder, "audio", ".wav");
  if (!output) co_return fail(output.error());

  const auto outcome = co_await run_ffmpeg(resolve_ffmpeg(context.data_root), extract_arguments(source, output->path()));
  if (outcome.kind == FfmpegOutcome::Kind::NotRun) co_return fail("Failed to extract media audio: " + outcome.detail);
  if (outcome.kind == FfmpegOutcome::Kind::Failed) co_return fail(outcome.detail);
  // Called only after success, so that the file is still there for the caller once `output` goes
  // out of scope. The failure returns above leave it unkept.
  output->keep();
  co_return text::sanitize_utf8(output->path().string());
}

}  // namespace quenari::media
