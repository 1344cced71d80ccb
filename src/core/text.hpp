#pragma once
// Small text helpers shared by the host.

#include <cstddef>
#include <string>
#include <string_view>

namespace quenari::text {

/// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

/// Percent-decodes a URL component; invalid escapes stay as they are.
std::string percent_decode(std::string_view text);

/// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

/// Without white space at both ends.
std::string trim(std::string_view text);
/// The same, as a view into `text`.
std::string_view trim_view(std::string_view text);

/// The bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

std::string to_lower_ascii(std::string_view text);

/// `text` itself when it has at most `max_bytes` bytes; else its start, cut
/// at a character boundary within `max_bytes`, followed by "…". For quoting
/// what a caller sent in a message.
std::string quoted_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace quenari::text
