#pragma once
// The chapter metadata file of an audiobook merge, in ffmpeg's FFMETADATA1
// text format: the book title, then one chapter block per chapter with its
// start and end in milliseconds.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenari::media {

/// One chapter of an audiobook export: its title (may be empty) and length in seconds.
struct AudiobookChapterExport {
  std::string title;
  double duration_seconds = 0;
};

/// `value` made safe after the "=" of a metadata line: "\", "=", ";" and "#"
/// get a backslash, carriage returns go, line feeds become blanks.
std::string escape_ffmetadata(std::string_view value);

/// The title chapter `number` (from 1) is shown with: its own, trimmed of
/// white space, or "Chapter {number}" when nothing is left.
std::string chapter_title(std::string_view title, std::size_t number);

/// ffmpeg's reader of the metadata file takes a value ending in a backslash
/// as running on into the next line, so those chapter titles must reach it
/// another way (`-metadata:c:N` on its command line): each such chapter's
/// index (from 0) with its title, line breaks made blanks as in the file.
std::vector<std::pair<std::size_t, std::string>> titles_ending_in_backslash(
    const std::vector<AudiobookChapterExport>& chapters);

/// The whole metadata file: the header with `title`, then a block per chapter.
/// Each chapter lasts at least 1 ms and starts where the one before ended; an
/// empty (or blank) chapter title becomes "Chapter {n}".
std::string write_ffmetadata(std::string_view title, const std::vector<AudiobookChapterExport>& chapters);

}  // namespace quenari::media
