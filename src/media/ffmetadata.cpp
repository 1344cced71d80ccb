/*
 * Builds the text of a chapter metadata file and finds the chapter titles that it cannot carry.
 * Lengths in seconds become whole milliseconds first and are then summed as integers, so rounding
 * leaves no gap or overlap between chapters. Both the file and the list of exceptions take their
 * titles from the same fallback rule, which keeps them in agreement.
 */
#include "media/ffmetadata.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "media/media_names.hpp"

namespace quenari::media {

namespace {

/// A chapter's length in whole milliseconds: at least 1, halves rounded away
/// from zero, saturating at the largest 64-bit value.
std::int64_t chapter_millis(double seconds) {
  // NaN needs its own test, since it compares false with everything and would reach the integer
  // cast.
  if (std::isnan(seconds) || seconds <= 0.001) seconds = 0.001;
  // For example, 0.0625 s is 62.5 ms and becomes 63.
  const double millis = std::round(seconds * 1000.0);
  // As a double this literal is 2^63, so the test catches each value too large for the cast,
  // infinity included.
  if (millis >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(millis);
}

}  // namespace

std::string escape_ffmetadata(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '=': out += "\\="; break;
      case ';': out += "\\;"; break;
      case '#': out += "\\#"; break;
      // Dropping the carriage return makes a CRLF pair one blank: "A=B", CRLF, "C" becomes "A\=B
      // C".
      case '\r': break;
      case '\n': out += ' '; break;
      default: out += c;
    }
  }
  return out;
}

std::string chapter_title(std::string_view title, std::size_t number) {
  std::string trimmed = trim_white_space(title);
  return trimmed.empty() ? "Chapter " + std::to_string(number) : trimmed;
}

std::vector<std::pair<std::size_t, std::string>> titles_ending_in_backslash(
    const std::vector<AudiobookChapterExport>& chapters) {
  std::vector<std::pair<std::size_t, std::string>> titles;
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    // Numbers count from 1 here, while the index stored below counts from 0.
    const std::string title = chapter_title(chapters[i].title, i + 1);
    if (!title.ends_with('\\')) continue;
    std::string one_line;
    // The title is left unescaped, as it goes to the command line and not into the file.
    for (const char c : title) {
      if (c != '\r') one_line += c == '\n' ? ' ' : c;
    }
    titles.emplace_back(i, std::move(one_line));
  }
  return titles;
}

std::string write_ffmetadata(std::string_view title, const std::vector<AudiobookChapterExport>& chapters) {
  std::string text = ";FFMETADATA1\ntitle=" + escape_ffmetadata(title) + "\n";
  std::int64_t position = 0;
  for (size_t i = 0; i < chapters.size(); ++i) {
    const std::int64_t start = position;
    // Lengths of 1.5 s and 0 s give the blocks 0 to 1500 and 1500 to 1501.
    const std::int64_t length = chapter_millis(chapters[i].duration_seconds);
    // A sum past the 64-bit range stays at its largest value.
    position = start > std::numeric_limits<std::int64_t>::max() - length ? std::numeric_limits<std::int64_t>::max()
                                                                         : start + length;
    // The time base of 1/1000 is what makes START and END milliseconds.
    text += "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + std::to_string(start) + "\nEND=" + std::to_string(position) +
            "\ntitle=" + escape_ffmetadata(chapter_title(chapters[i].title, i + 1)) + "\n";
  }
  return text;
}

}  // namespace quenari::media
