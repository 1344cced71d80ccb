/*
 * Turns book and chapter ids into file names, and stores, reads back and tidies the files kept
 * under them. Ids are checked before any folder is made, so a refused id leaves nothing on disk.
 * Chapter audio is first put into a `PendingOutput`, by a plain copy or by ffmpeg, then committed,
 * and only then may its source be deleted. Covers and texts are written atomically, and text saves
 * and loads share one process-wide mutex. `remove_partial_chapter_audio` relies on the same
 * chapter naming to recognise what an interrupted store left behind.
 */
#include "media/audiobook_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>

#include "core/files.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "media/audio_args.hpp"
#include "media/ffmpeg.hpp"
#include "media/media_names.hpp"
#include "media/media_paths.hpp"
#include "media/output_files.hpp"

namespace quenari::media {
namespace fs = std::filesystem;

namespace {

/// Creates `relative` in the data root with its parents; failures answer the
/// data root's own message or the system's error text.
Result<fs::path> data_root_folder(const DataRootFn& data_root, const fs::path& relative) {
  auto root = data_root();
  if (!root) return fail(root.error().message());
  const fs::path folder = *root / relative;
  // The `error_code` overload keeps a full or read-only disk from throwing; a folder that already
  // exists is no error.
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(Error::from_error_code(ec));
  return folder;
}

constexpr const char* kBookTextFile = "text.json";

/// The name that stands for a book's or a chapter's id (`what` names it in
/// the refusal): two ids never share one.
Result<std::string> id_name(std::string_view id, std::string_view what) {
  if (id.empty()) return fail("The " + std::string(what) + " id is empty.");
  // An empty result here means the id did not fit into a file name; the empty id was already
  // refused above, so each case gets its own message.
  auto name = id_path_segment(id);
  if (!name) return fail("The " + std::string(what) + " id is too long.");
  return std::move(*name);
}

// The path is relative: callers join it to the data root, so saves and loads of one book meet in
// the same folder.
Result<fs::path> book_folder(const std::string& book_id) {
  auto name = id_name(book_id, "audiobook");
  if (!name) return fail(name.error());
  return fs::path("audiobooks") / *name;
}

/// One book text operation at a time: a load never meets a save half way.
std::mutex& book_text_mutex() {
  static std::mutex mutex;
  return mutex;
}

Status copy_into(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  // Without `overwrite_existing`, `copy_file` would report an error if the target were already
  // there.
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(Error::from_error_code(ec));
  return {};
}

}  // namespace

asio::awaitable<Result<std::string>> persist_audiobook_chapter_audio(ChapterAudioRequest request,
                                                                     MediaContext context) {
  const fs::path source = request.source_path;
  // Checked before the ids and folders, so a missing source creates nothing.
  if (!input_exists(source)) co_return fail("Source audiobook chapter audio does not exist.");
  auto book = book_folder(request.book_id);
  if (!book) co_return fail(book.error());
  auto chapter = id_name(request.chapter_id, "audiobook chapter");
  if (!chapter) co_return fail(chapter.error());
  auto folder = data_root_folder(context.data_root, *book / "chapters");
  if (!folder) co_return fail(folder.error());
  const fs::path destination = *folder / (*chapter + ".m4a");
  // Stored again from its own stored file: it is already where it belongs.
  if (same_file(source, destination)) co_return text::sanitize_utf8(destination.string());

  // From here on the audio is written to `output->path()`, and the destination is touched at the
  // commit.
  auto output = PendingOutput::reserve(destination);
  if (!output) co_return fail(output.error());
  if (text::to_lower_ascii(extension_of(source)) == "m4a") {
    const fs::path target = output->path();
    // The copy runs off the coroutine's thread because a long chapter would hold it up. Capturing
    // `source` and `target` by reference works because both live in the coroutine frame, which
    // waits here until the copy is done.
    auto copied = co_await task_runtime().run_blocking([&source, &target] { return copy_into(source, target); });
    if (!copied) co_return fail(copied.error());
  } else {
    auto codec_args = audio_codec_args("m4a", kDefaultBitrateKbps);
    const auto outcome = co_await run_ffmpeg(resolve_ffmpeg(context.data_root),
                                             transcode_arguments(source, *codec_args, output->path()));
    if (!outcome.succeeded()) {
      co_return fail(output->with_destination_name(failure_message("Failed to persist audiobook chapter audio", outcome)));
    }
  }
  if (auto committed = output->commit(); !committed) co_return fail(committed.error());
  // Comes after the commit: deleting earlier could lose the only copy if the commit failed. A
  // source outside the app's own folders stays, and a failed unlink still answers success, since
  // the chapter is stored.
  if (inside_folders(source, own_folders(context.data_root))) ::unlink(source.c_str());
  co_return text::sanitize_utf8(destination.string());
}

int remove_partial_chapter_audio(const fs::path& data_root) {
  // A chapter file is "<chapter>.m4a", the chapter's name as `id_path_segment` makes it.
  const std::function<bool(const std::string&)> chapter_file = [](const std::string& name) {
    // `ends_with` runs first, so the name has at least 4 characters and the subtraction cannot
    // wrap. For "ab.m4a" the part tested is "ab".
    return name.ends_with(".m4a") && is_id_path_segment(std::string_view(name).substr(0, name.size() - 4));
  };
  int removed = 0;
  std::error_code ec;
  // A missing `audiobooks` folder sets `ec` at once, so the loop does not run and the answer is 0.
  // An error while stepping ends the walk and keeps the count so far.
  for (fs::directory_iterator it(data_root / "audiobooks", ec), end; !ec && it != end; it.increment(ec)) {
    // Folders the app made: a link (to wherever it leads) is not one of them.
    const fs::path chapters = it->path() / "chapters";
    std::error_code type_ec;
    // `symlink_status` does not follow links. An entry whose type cannot be read is not a
    // directory either, so it is skipped and the walk goes on.
    if (it->symlink_status(type_ec).type() != fs::file_type::directory ||
        fs::symlink_status(chapters, type_ec).type() != fs::file_type::directory) {
      continue;
    }
    removed += remove_abandoned_outputs(chapters, chapter_file);
  }
  return removed;
}

Result<std::string> save_audiobook_cover(const CoverRequest& request, const DataRootFn& data_root) {
  const std::string extension = text::to_lower_ascii(request.extension);
  // "PNG" becomes "png" and "WebP" becomes "webp"; every other extension, "jpeg" included, is
  // stored as "jpg". The request's text therefore never reaches the file name.
  const std::string type = extension == "webp" || extension == "png" ? extension : "jpg";
  auto stem = id_name(request.book_id, "audiobook");
  if (!stem) return fail(stem.error());
  auto folder = data_root_folder(data_root, "audiobook-covers");
  if (!folder) return fail(folder.error());
  const fs::path path = *folder / (*stem + "." + type);
  const std::string bytes(request.bytes.begin(), request.bytes.end());
  if (auto written = files::write_atomically(path, bytes); !written) return fail(written.error());
  return text::sanitize_utf8(path.string());
}

Result<std::string> save_audiobook_text(const BookTextRequest& request, const DataRootFn& data_root) {
  auto book = book_folder(request.book_id);
  if (!book) return fail(book.error());
  auto folder = data_root_folder(data_root, *book);
  if (!folder) return fail(folder.error());
  const fs::path path = *folder / kBookTextFile;
  // Taken after the folder is made and held until return, so only the write itself is serialised.
  std::lock_guard lock(book_text_mutex());
  if (auto written = files::write_atomically(path, request.text); !written) return fail(written.error());
  return text::sanitize_utf8(path.string());
}

Result<std::optional<std::string>> load_audiobook_text(const BookIdRequest& request, const DataRootFn& data_root) {
  auto book = book_folder(request.book_id);
  if (!book) return fail(book.error());
  auto root = data_root();
  if (!root) return fail(root.error().message());
  const fs::path path = *root / *book / kBookTextFile;
  std::lock_guard lock(book_text_mutex());
  // Looked up under the same lock as the read. A book without a saved text is a success holding
  // nothing, which callers must tell apart from a failure.
  if (!files::exists(path)) return std::optional<std::string>();
  auto content = files::read_all(path);
  if (!content) return fail(content.error());
  // The text is handed on as a string to the interface, so broken bytes are refused here and not
  // silently altered.
  if (!text::is_valid_utf8(*content)) return fail("The stored text of this book is not valid UTF-8.");
  return std::optional<std::string>(std::move(*content));
}

}  // namespace quenari::media
