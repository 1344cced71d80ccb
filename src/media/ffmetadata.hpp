#pragma once
// The chapter metadata file of an audiobook merge, in ffmpeg's FFMETADATA1
// text format: the book title, then one chapter block per chapter with its
// start and end in milliseconds.

#include <string>
#include <string_view>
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

/// The whole metadata file: the header with `title`, then a block per chapter.
/// Each chapter lasts at least 1 ms and starts where the one before ended; an
/// empty (or blank) chapter title becomes "Chapter {n}".
std::string write_ffmetadata(std::string_view title, const std::vector<AudiobookChapterExport>& chapters);

}  // namespace quenari::media
