/*
 * Turns outside text into names and path parts, and compares paths by their text alone, without
 * touching the file system. Sanitizing and trimming walk the text by code point through one strict
 * UTF-8 decoder, so a multi-byte character is handled whole and bad bytes cannot stall the walk.
 * Ids are instead escaped byte by byte, which keeps different ids apart; a matching check
 * recognises such escaped names.
 */
#include "media/media_names.hpp"

#include <chrono>
#include <vector>

namespace quenari::media {
namespace fs = std::filesystem;

namespace {

bool is_ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Zero-width characters such as U+200B are not in this set, so trimming keeps them.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

/// The code point starting at `i` and its length; an invalid byte reads as
/// U+FFFD one byte long.
std::pair<char32_t, size_t> decode_at(std::string_view text, size_t i) {
  // `i` must be inside the text. The cast matters because a signed char would make bytes from 0x80
  // up negative.
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  char32_t value = 0;
  // C0 and C1 could only start overlong forms, so two-byte sequences need no overlong check later.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  // A sequence cut off by the end of the text yields one bad byte, and decoding resumes at the
  // next.
  if (i + length > text.size()) return {0xFFFD, 1};
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    // Each following byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    value = (value << 6) | (next & 0x3F);
  }
  const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
  if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0xFFFD, 1};
  return {value, length};
}

/// The components of `path` by its text: "/" first for an absolute path.
std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> parts;
  if (text.starts_with('/')) parts.emplace_back("/");
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('/', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    // "/a//b/./c/" gives "/", "a", "b", "c". A "." survives only as the first part, so "./a" and
    // "a" differ; ".." is kept unresolved.
    if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::string unix_millis_text() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 gives "0", so the text never carries a minus sign.
  return millis > 0 ? std::to_string(millis) : "0";
}

std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const auto [c, length] = decode_at(name, i);
    // One "-" replaces a whole character, however many bytes it has: "é.wav" becomes "-.wav". Only
    // ASCII reaches the cast, so it loses nothing.
    out.push_back(is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' ? static_cast<char>(c) : '-');
    i += length;
  }
  return out;
}

std::optional<std::string> id_path_segment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (id.empty()) return std::nullopt;
  std::string out;
  for (const char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_ascii_alnum(byte) || c == '-' || c == '_') {
      out.push_back(c);
    } else {
      // "a b" becomes "a~20b". The "~" is itself escaped, so no two ids share a segment.
      out += {'~', kHex[byte >> 4], kHex[byte & 0xF]};
    }
    // Too long an id is refused, not cut, since cutting could make two ids equal.
    if (out.size() > kMaxIdSegment) return std::nullopt;
  }
  return out;
}

bool is_id_path_segment(std::string_view name) {
  // Only upper-case digits count, as the escaping writes them: "~2F" passes and "~2f" does not.
  const auto hex_value = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  if (name.empty() || name.size() > kMaxIdSegment) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (is_ascii_alnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') continue;
    // The length test comes first, so both digits exist before they are read.
    if (c != '~' || i + 2 >= name.size() || hex_value(name[i + 1]) < 0 || hex_value(name[i + 2]) < 0) return false;
    // An escaped byte is never one that stands for itself.
    const auto byte = static_cast<unsigned char>(hex_value(name[i + 1]) * 16 + hex_value(name[i + 2]));
    if (is_ascii_alnum(byte) || byte == '-' || byte == '_') return false;
    i += 2;
  }
  return true;
}

std::string trim_white_space(std::string_view text) {
  // These starting values leave `first` at or past `end` when nothing but white space is found,
  // which yields an empty string.
  size_t first = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    const auto [c, length] = decode_at(text, i);
    if (!is_white_space(c)) {
      first = std::min(first, i);
      end = i + length;
    }
    i += length;
  }
  return first < end ? std::string(text.substr(first, end - first)) : std::string();
}

bool same_path_text(const fs::path& a, const fs::path& b) {
  return components(a.native()) == components(b.native());
}

std::string extension_of(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".profile" gives nothing, "a.tar.gz"
  // gives "gz". Letter case is kept.
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace quenari::media
