/*
 * Joins chapter audio files into one book with ffmpeg's concat demuxer. `merge_audio_files` drives
 * it: it checks the request, probes every source, reserves the output, and makes uniform WAV
 * copies when the chapters differ in format or do not have the shape `book_shape` picks. It then
 * measures the chapters, writes the concat list and, for M4A and M4B, a metadata file, and gathers
 * all of it in a `MergePlan` that `merge_arguments` turns into a command line. Sources, probes and
 * chapters are matched by index throughout, so their order must not change between steps.
 */
#include "media/audiobook_merge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/files.hpp"
#include "core/text.hpp"
#include "media/audio_args.hpp"
#include "media/audio_probe.hpp"
#include "media/ffmpeg.hpp"
#include "media/media_names.hpp"
#include "media/media_paths.hpp"
#include "media/output_files.hpp"

namespace quenari::media {
namespace fs = std::filesystem;

namespace {

constexpr const char* kMergeFailed = "Failed to merge audio files";

std::string duration_text(double seconds) {
  // NaN, zero and negative lengths all become one millisecond, so the list never holds a duration
  // ffmpeg cannot use. The NaN test is needed because NaN < 0.001 is false.
  if (std::isnan(seconds) || seconds < 0.001) seconds = 0.001;
  // Room for the largest double: 309 digits, the point, 6 decimals and the terminator make 317
  // characters. A length of 12.5 gives "12.500000".
  char buffer[400];
  std::snprintf(buffer, sizeof(buffer), "%.6f", seconds);
  return buffer;
}

std::string quoted_for_concat(const std::string& path) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (const char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

/// The sources made absolute, so the concat demuxer reads each one as a local
/// file (a relative name could name a protocol); refused when a name holds a
/// line break, which would end its line of the list.
Result<std::vector<fs::path>> concat_sources(const std::vector<std::string>& paths) {
  std::vector<fs::path> sources;
  for (const auto& path : paths) {
    if (path.find_first_of("\r\n") != std::string::npos) {
      return fail("Chapter audio file names must not contain line breaks.");
    }
    std::error_code ec;
    sources.push_back(fs::absolute(path, ec));
    if (ec) return fail(Error::from_error_code(ec));
  }
  return sources;
}

/// WAV copies of the sources, all in the book's shape, beside the
/// destination: the concat demuxer reads every file with the first one's
/// decoder, so chapters of mixed codecs or formats would be misread and cut
/// short otherwise.
asio::awaitable<Result<std::vector<ScratchFile>>> uniform_copies(const std::vector<fs::path>& sources, AudioShape shape,
                                                                 const fs::path& destination, fs::path ffmpeg) {
  // A bare file name such as "book.m4b" has an empty parent path, so the current folder stands in
  // for it.
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  std::vector<ScratchFile> copies;
  std::vector<std::vector<std::string>> arg_lists;
  for (const auto& source : sources) {
    auto copy = ScratchFile::create(folder, "." + destination.filename().string() + ".chapter", ".wav");
    if (!copy) co_return fail(copy.error());
    arg_lists.push_back(pcm_wav_arguments(source, shape.channels, shape.sample_rate, copy->path()));
    // Moved into `copies` only after its path was read for the arguments above. The vector holds
    // the files for the caller, who must keep it until ffmpeg has read them.
    copies.push_back(std::move(*copy));
  }
  const auto outcomes = co_await run_ffmpeg_each(std::move(ffmpeg), std::move(arg_lists));
  // Outcomes are looked at in order, and one failed chapter fails the whole merge: a book with a
  // gap is not written.
  for (const auto& outcome : outcomes) {
    if (!outcome.succeeded()) co_return fail(failure_message(kMergeFailed, outcome));
  }
  co_return copies;
}

/// The chapters can be joined as they are: one format, already in the book's shape.
bool joins_as_it_is(const std::vector<AudioProbe>& probes, AudioShape shape) {
  // `probes` must not be empty, since the first one is the yardstick. `merge_audio_files` refuses
  // an empty source list before it probes.
  const bool one_shape = std::all_of(probes.begin(), probes.end(), [&](const auto& p) { return p.same_shape(probes[0]); });
  // Agreeing with each other is not enough: chapters that are all 96000 Hz stereo still need
  // copies, because `book_shape` caps the rate at 48000.
  return one_shape && AudioShape{probes[0].sample_rate, probes[0].channels} == shape;
}

/// Every chapter is there and holds audio ffprobe can read; else the first
/// that is not, by its position in the book, its title when it has one, and
/// its file name. A missing chapter would otherwise be left out of the book
/// without a word.
Status check_chapters(const std::vector<fs::path>& sources, const std::vector<AudioProbe>& probes,
                      const std::vector<AudiobookChapterExport>& chapters) {
  for (size_t i = 0; i < sources.size(); ++i) {
    // The interface may send fewer chapters than sources, or none; such a source is named without
    // a title. With one, the label reads: Chapter 2 "Dawn" (b.mp3).
    const std::string title = i < chapters.size() ? trim_white_space(chapters[i].title) : std::string();
    const std::string chapter = "Chapter " + std::to_string(i + 1) + (title.empty() ? "" : " \"" + title + "\"") +
                                " (" + text::sanitize_utf8(sources[i].filename().string()) + ")";
    // The order of the three tests matters. If ffprobe did not run, nothing is known about the
    // file, so that is reported first; a missing file comes before an unreadable one, because it
    // would fail the audio test too.
    if (probes[i].not_run) return fail(std::string(kMergeFailed) + ": ffprobe could not check the chapters: " + *probes[i].not_run);
    if (!input_exists(sources[i])) return fail(chapter + " could not be found.");
    if (!probes[i].has_audio()) return fail(chapter + " is not readable audio.");
  }
  return {};
}

/// A chapter's length as its file really is, where ffprobe could measure it:
/// a length that is missing or wrong would shift the chapter marks and cut
/// the audio at the concat's "duration" line.
std::vector<AudiobookChapterExport> measured_chapters(std::vector<AudiobookChapterExport> chapters,
                                                      const std::vector<AudioProbe>& probes) {
  // Stops at the shorter list. A chapter that was not measured keeps the length the interface
  // sent.
  for (size_t i = 0; i < chapters.size() && i < probes.size(); ++i) {
    if (probes[i].duration_seconds) chapters[i].duration_seconds = *probes[i].duration_seconds;
  }
  return chapters;
}

// The caller must hold the returned `ScratchFile` for as long as ffmpeg needs the file.
Result<ScratchFile> write_scratch(const fs::path& folder, std::string_view stem, const std::string& content) {
  auto file = ScratchFile::create(folder, stem, ".txt");
  if (!file) return fail(file.error());
  if (auto written = files::write_atomically(file->path(), content); !written) return fail(written.error());
  return file;
}

std::optional<fs::path> choose_cover(const MergeRequest& request) {
  if (request.format == "wav") return std::nullopt;  // the WAV container holds no picture
  // A given cover that is not there does not fail the export; the default cover is used, and if
  // that is absent too the book gets none.
  if (request.cover_path && input_exists(*request.cover_path)) return fs::path(*request.cover_path);
  return default_audiobook_cover();
}

}  // namespace

std::optional<std::string> decode_json(const Json& value, AudiobookChapterExport& out) {
  if (value.is_array()) {
    // The pair form must have exactly two elements, as in ["Dawn", 12.5]; three are refused by
    // their count, before any type is looked at.
    if (value.size() != 2) {
      return "invalid length " + std::to_string(value.size()) + ", expected struct AudiobookChapterExport with 2 elements";
    }
    if (!value[0].is_string()) return invalid_json_type(value[0], "a string");
    if (!value[1].is_number()) return invalid_json_type(value[1], "f64");
    // `out` is assigned only after both values passed, so a refused value leaves it as it was. The
    // object form below does the same.
    out = {value[0].get<std::string>(), value[1].get<double>()};
    return std::nullopt;
  }
  if (!value.is_object()) return invalid_json_type(value, "struct AudiobookChapterExport");
  const auto title = value.find("title");
  // Both keys are looked up first, but title problems are reported before duration problems. A
  // whole number such as 12 is accepted as a duration.
  const auto duration = value.find("durationSeconds");
  if (title == value.end()) return "missing field `title`";
  if (!title->is_string()) return invalid_json_type(*title, "a string");
  if (duration == value.end()) return "missing field `durationSeconds`";
  if (!duration->is_number()) return invalid_json_type(*duration, "f64");
  out = {title->get<std::string>(), duration->get<double>()};
  return std::nullopt;
}

AudioShape book_shape(const std::vector<AudioProbe>& probes) {
  constexpr int kMostRate = 48000;
  constexpr int kMostChannels = 2;
  // The answer when no probe has a positive rate and channel count: 44100 Hz mono.
  AudioShape best{44100, 1};
  size_t best_count = 0;
  for (const auto& probe : probes) {
    const AudioShape shape{probe.sample_rate, probe.channels};
    // Counts how many chapters share this shape, itself included. Each probe is compared with all
    // the others, so the work grows with the square of the chapter count.
    const auto count = static_cast<size_t>(std::count_if(probes.begin(), probes.end(), [&](const AudioProbe& other) {
      return AudioShape{other.sample_rate, other.channels} == shape;
    }));
    // The strict comparison keeps the earlier shape on a tie. With one chapter at 44100/1 and two
    // at 48000/2, the second shape wins by 2 to 1.
    if (shape.sample_rate > 0 && shape.channels > 0 && count > best_count) {
      best = shape;
      best_count = count;
    }
  }
  // The cap comes after the vote and works on each value alone: 96000 Hz with 6 channels becomes
  // 48000 Hz with 2, while 22050 Hz mono stays as it is.
  return {std::min(best.sample_rate, kMostRate), std::min(best.channels, kMostChannels)};
}

std::string concat_list_text(const std::vector<fs::path>& sources, const std::vector<double>& durations) {
  std::string text;
  for (size_t i = 0; i < sources.size(); ++i) {
    text += "file " + quoted_for_concat(sources[i].string()) + "\n";
    if (i < durations.size()) text += "duration " + duration_text(durations[i]) + "\n";
  }
  return text;
}

std::vector<std::string> merge_arguments(const MergePlan& plan) {
  // By default the demuxer refuses absolute paths as unsafe, and the list holds nothing else;
  // "-safe 0" allows them. It must stand before the "-i" it applies to.
  std::vector<std::string> args{"-y", "-f", "concat", "-safe", "0", "-i", file_url(plan.concat_list)};
  // Input numbers follow the order of the "-i" options: the list is 0, the metadata file 1 if
  // there is one, and the cover comes last. The maps below depend on this order.
  if (plan.metadata) args.insert(args.end(), {"-f", "ffmetadata", "-i", file_url(*plan.metadata)});
  if (plan.cover) args.insert(args.end(), {"-i", file_url(*plan.cover)});
  args.insert(args.end(), {"-map", "0:a:0"});
  for (const auto& arg : plan.codec_args) {
    // "-vn" switches off video output, and the cover is written as a video stream, so the option
    // is dropped when there is a cover.
    if (!(plan.cover && arg == "-vn")) args.push_back(arg);
  }
  if (plan.metadata) {
    args.insert(args.end(), {"-map_metadata", "1", "-map_chapters", "1"});
    for (const auto& [index, title] : plan.chapter_titles) {
      // The index counts chapters from 0, so the first chapter's title goes to "-metadata:c:0".
      args.insert(args.end(), {"-metadata:c:" + std::to_string(index), "title=" + title});
    }
  }
  if (plan.title) args.insert(args.end(), {"-metadata", "title=" + *plan.title});
  if (plan.cover) {
    // Without a metadata file the cover moves up to input 1.
    const std::string input = plan.metadata ? "2" : "1";
    args.insert(args.end(), {"-map", input + ":v:0", "-c:v", cover_codec(*plan.cover), "-disposition:v:0",
                             "attached_pic", "-metadata:s:v:0", "title=Album cover", "-metadata:s:v:0",
                             "comment=Cover (front)"});
  }
  // Names the muxer outright instead of leaving the choice to the output's extension; as an output
  // option it has to come before the output path.
  if (plan.ipod) args.insert(args.end(), {"-f", "ipod"});
  args.push_back(file_url(plan.output));
  return args;
}

asio::awaitable<Result<std::string>> merge_audio_files(MergeRequest request, MediaContext context) {
  if (request.source_paths.empty()) co_return fail("No chapter audio files were provided for export.");
  auto bitrate = apply_bitrate_rule(request.bitrate_kbps);
  if (!bitrate) co_return fail(bitrate.error());
  auto codec_args = audio_codec_args(request.format, *bitrate);
  if (!codec_args) co_return fail(codec_args.error());
  auto sources = concat_sources(request.source_paths);
  if (!sources) co_return fail(sources.error());
  const fs::path destination = request.destination_path;
  for (const auto& source : request.source_paths) {
    // Tested before anything is written, since replacing the destination would destroy a chapter
    // that is also a source.
    if (same_file(source, destination)) co_return fail(kDestinationIsSource);
  }
  auto probes = co_await probe_audio_files(resolve_ffprobe(), *sources);
  const auto given_chapters = request.chapters.value_or(std::vector<AudiobookChapterExport>{});
  // Done while `sources` still holds the given files, so that a message names the user's file and
  // not a scratch copy.
  if (auto checked = check_chapters(*sources, probes, given_chapters); !checked) co_return fail(checked.error());
  if (auto folder = create_parent_folder(destination); !folder) co_return fail(folder.error());
  auto exports = scratch_folder("exports");
  if (!exports) co_return fail(exports.error());
  // The previous book stays until the new one is complete.
  auto output = PendingOutput::reserve(destination);
  if (!output) co_return fail(output.error());
  const fs::path ffmpeg = resolve_ffmpeg(context.data_root);

  // Declared outside the branch so that the WAV copies outlive it: the final ffmpeg run still
  // reads them.
  std::vector<ScratchFile> copies;
  if (const AudioShape shape = book_shape(probes); !joins_as_it_is(probes, shape)) {
    auto made = co_await uniform_copies(*sources, shape, destination, ffmpeg);
    if (!made) co_return fail(made.error());
    copies = std::move(*made);
    sources->clear();
    for (const auto& copy : copies) sources->push_back(copy.path());
    // Probed again because the lengths now have to describe the copies, which are what ffmpeg
    // joins.
    probes = co_await probe_audio_files(resolve_ffprobe(), *sources);
  }

  const auto chapters = measured_chapters(given_chapters, probes);
  std::vector<double> durations;
  // With fewer chapters than sources, the remaining files get no "duration" line and ffmpeg works
  // out their length itself.
  for (size_t i = 0; i < chapters.size() && i < sources->size(); ++i) durations.push_back(chapters[i].duration_seconds);
  auto concat_list = write_scratch(*exports, "merge", concat_list_text(*sources, durations));
  if (!concat_list) co_return fail(concat_list.error());
  std::optional<ScratchFile> metadata;
  // Without chapters, or for MP3 and WAV, no metadata file is made. The fallback title "Audiobook"
  // therefore appears only there; `plan.title` stays empty when the request has no title.
  if ((request.format == "m4a" || request.format == "m4b") && !chapters.empty()) {
    auto written = write_scratch(*exports, "metadata", write_ffmetadata(request.title.value_or("Audiobook"), chapters));
    if (!written) co_return fail(written.error());
    metadata.emplace(std::move(*written));
  }

  // Filled by position, so the values must follow the field order of `MergePlan`. The metadata
  // path starts empty and is set below.
  MergePlan plan{concat_list->path(), std::nullopt, choose_cover(request), *codec_args, request.title,
                 request.format == "m4b", output->path()};
  if (metadata) {
    plan.metadata = metadata->path();
    plan.chapter_titles = titles_ending_in_backslash(chapters);
  }
  // The concat list, metadata file and copies are all locals of this coroutine, so they stay in
  // place until this run ends.
  const auto outcome = co_await run_ffmpeg(ffmpeg, merge_arguments(plan));
  if (!outcome.succeeded()) co_return fail(output->with_destination_name(failure_message(kMergeFailed, outcome)));
  if (auto committed = output->commit(); !committed) co_return fail(committed.error());
  co_return request.destination_path;
}

}  // namespace quenari::media
