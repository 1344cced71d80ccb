#pragma once
// Names the media commands make from the clock and from texts the interface
// sends: scratch file names, cover and chapter file names, and the text rules
// (white space, path comparison) their messages and checks rely on.

#include <filesystem>
#include <string>
#include <string_view>

namespace quenari::media {

/// Whole milliseconds since 1970-01-01 UTC in decimal digits; "0" for a clock set before then.
std::string unix_millis_text();

/// One character for each character of `name`: ASCII letters, digits, "-", "."
/// and "_" stay, everything else (blanks, separators, non-ASCII) becomes "-".
std::string sanitize_file_name(std::string_view name);

/// Only the ASCII letters, digits, "-" and "_" of `text`, in order; may be empty.
std::string filter_path_segment(std::string_view text);

/// `filter_path_segment` of `text`, or `fallback` when that is empty.
std::string sanitize_path_segment(std::string_view text, std::string_view fallback);

/// `text` without Unicode white space (White_Space) at either end; invalid
/// UTF-8 is left as it stands.
std::string trim_white_space(std::string_view text);

/// The two paths name the same thing by their text alone: equal component by
/// component, repeated and trailing separators and "." components after the
/// first counting for nothing. Nothing is looked up in the file system.
bool same_path_text(const std::filesystem::path& a, const std::filesystem::path& b);

/// The extension of the final component (the text after its last "."), or
/// empty when it has none: no ".", or only a leading one.
std::string extension_of(const std::filesystem::path& path);

}  // namespace quenari::media
