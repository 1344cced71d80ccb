/*
 * Cleans, checks, decodes and cuts text byte by byte; malformed input gives a result rather than
 * an error. The UTF-8 rules sit in the sanitizer, and the validity check rests on it: bytes that
 * come back unchanged were well formed. Trimming works on a view, which the owning variant copies.
 */
#include "core/text.hpp"

#include <cctype>

namespace quenari::text {
namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// -1 marks a character that is no hex digit; percent_decode then leaves the escape alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len = 0;
    // Bounds for the second byte, narrowed after some lead bytes: E0 and F0 would otherwise allow
    // overlong forms, ED surrogates, and F4 code points above U+10FFFF.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // No length means c can't start a sequence: a stray continuation byte, C0, C1, or F5 and
    // above.
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Maximal subpart rule: consume the valid prefix of the sequence, then replace once.
    size_t j = 1;
    for (; j < len && i + j < n; ++j) {
      const auto cc = static_cast<unsigned char>(bytes[i + j]);
      const unsigned min = j == 1 ? lo : 0x80;
      const unsigned max = j == 1 ? hi : 0xBF;
      if (cc < min || cc > max) break;
    }
    if (j == len) {
      out.append(bytes.substr(i, len));
    } else {
      out += kReplacement;
    }
    // j counts the accepted bytes, so the byte that broke a sequence is read again as a possible
    // start: E2 82 41 gives one U+FFFD, then A.
    i += j;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits have to lie inside the text: %41 becomes A, while a final %4 and %zz are copied
    // as they stand.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The first byte carries the length and the top bits, each later byte six more: U+20AC becomes E2
// 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view trim_view(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

bool is_valid_utf8(std::string_view bytes) { return sanitize_utf8(bytes) == bytes; }

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string quoted_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[cut] exists because the text is longer than max_bytes. With a limit of 2, the 3 bytes of
  // "aé" are cut to 1, giving "a…"; the ellipsis comes on top of the limit.
  std::size_t cut = max_bytes;
  // Not inside a character: back over continuation bytes to the start of one.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\u2026";
}

}  // namespace quenari::text
