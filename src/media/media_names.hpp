#pragma once
// Names the media commands make from the clock and from texts the interface
// sends: scratch file names, cover and chapter file names, and the text rules
// (white space, path comparison) their messages and checks rely on.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quenari::media {

/// Whole milliseconds since 1970-01-01 UTC in decimal digits; "0" for a clock set before then.
std::string unix_millis_text();

/// One character for each character of `name`: ASCII letters, digits, "-", "."
/// and "_" stay, everything else (blanks, separators, non-ASCII) becomes "-".
std::string sanitize_file_name(std::string_view name);

/// The longest name `id_path_segment` gives: room is left for an extension
/// and the temporary names of saves within a file name's 255 bytes.
inline constexpr std::size_t kMaxIdSegment = 200;

/// The folder or file name that stands for an identifier the interface
/// sends (a book's, a chapter's), one to one: an identifier of ASCII letters,
/// digits, "-" and "_" is its own name (the interface makes such
/// identifiers, so what is on disk keeps its name); in any other, every byte
/// outside that set is written as "~" and two upper-case hex digits ("%"
/// would read as a frame-number pattern to ffmpeg). So no two identifiers
/// share a name, and no name is ".", ".." or holds a "/".
/// Nothing for an empty identifier or a name longer than `kMaxIdSegment`.
std::optional<std::string> id_path_segment(std::string_view id);

/// Whether `name` is one that `id_path_segment` gives for some identifier.
bool is_id_path_segment(std::string_view name);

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
