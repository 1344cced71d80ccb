#pragma once
// The audiobook page's files in the data root: each generated chapter's audio
// (stored as M4A in its book's folder), each book's cover picture, and the
// chapter texts of books too long to keep in web storage. Books and chapters
// are named by their ids (`id_path_segment`): two ids never share a file, and
// an empty id, or one too long to name a file, is refused.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/json_fields.hpp"
#include "media/conversions.hpp"

namespace quenari::media {

struct ChapterAudioRequest {
  std::string source_path;
  std::string book_id;
  std::string chapter_id;
  static constexpr auto fields() {
    return std::tuple{field("sourcePath", &ChapterAudioRequest::source_path),
                      field("bookId", &ChapterAudioRequest::book_id),
                      field("chapterId", &ChapterAudioRequest::chapter_id)};
  }
};

struct CoverRequest {
  std::string book_id;
  std::string extension;
  std::vector<std::uint8_t> bytes;
  static constexpr auto fields() {
    return std::tuple{field("bookId", &CoverRequest::book_id), field("extension", &CoverRequest::extension),
                      field("bytes", &CoverRequest::bytes)};
  }
};

struct BookTextRequest {
  std::string book_id;
  std::string text;
  static constexpr auto fields() {
    return std::tuple{field("bookId", &BookTextRequest::book_id), field("text", &BookTextRequest::text)};
  }
};

struct BookIdRequest {
  std::string book_id;
  static constexpr auto fields() { return std::tuple{field("bookId", &BookIdRequest::book_id)}; }
};

/// Stores the chapter audio as `audiobooks/<book>/chapters/<chapter>.m4a` in
/// the data root (an M4A source copied, anything else encoded as AAC at
/// 192 kbps), then removes the source when it lies in the application's own
/// folders. Answers the stored path.
asio::awaitable<Result<std::string>> persist_audiobook_chapter_audio(ChapterAudioRequest request,
                                                                     MediaContext context);

/// Removes what stores cut short (the app ended while ffmpeg wrote) left in
/// the books' `chapters` folders under `data_root`: only the hidden temporary
/// files stores write for chapter files, none that a store of this process
/// holds. Finished chapters and every other file stay. Answers how many went.
int remove_partial_chapter_audio(const std::filesystem::path& data_root);

/// Writes the cover as `audiobook-covers/<book>.<png, webp or jpg>` in the
/// data root; answers its path.
Result<std::string> save_audiobook_cover(const CoverRequest& request, const DataRootFn& data_root);

/// Keeps a book's text (opaque to the host) as `audiobooks/<book>/text.json`
/// in the data root, replacing the earlier one only once the new one is
/// complete; saves are serialised. Answers the file's path.
Result<std::string> save_audiobook_text(const BookTextRequest& request, const DataRootFn& data_root);

/// The text last saved for the book, or nothing when none was. Creates nothing.
Result<std::optional<std::string>> load_audiobook_text(const BookIdRequest& request, const DataRootFn& data_root);

}  // namespace quenari::media
