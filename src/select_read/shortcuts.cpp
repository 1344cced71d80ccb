/*
 * Turns the text of a shortcut, such as "ctrl + alt + s", into modifier flags, a key code and a
 * tidy label. parse_shortcut splits the text at the plus signs, trims each part and looks it up
 * first among the modifier words and then, through key_of, among the keys. The first part that
 * fits neither ends the parse with a message. Letter case is changed for ASCII only and white
 * space is matched on UTF-8 bytes, so neither depends on the locale.
 */
#include "select_read/shortcuts.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include "core/text.hpp"

namespace quenari::select_read {

namespace {

/// The most of an unsupported key a message quotes.
constexpr std::size_t kMaxQuotedKey = 32;

struct ModifierWord {
  std::string_view word;
  std::uint32_t flag;
  std::string_view display;
};

// The words must be in lower case, because parse_shortcut lowers a part before comparing. Words
// with the same flag share one display form, so "control" is labelled "Ctrl".
constexpr std::array<ModifierWord, 7> kModifierWords{{
    {"alt", platform::kHotkeyAlt, "Alt"},
    {"ctrl", platform::kHotkeyControl, "Ctrl"},
    {"control", platform::kHotkeyControl, "Ctrl"},
    {"shift", platform::kHotkeyShift, "Shift"},
    {"win", platform::kHotkeyWin, "Win"},
    {"windows", platform::kHotkeyWin, "Win"},
    {"meta", platform::kHotkeyWin, "Win"},
}};

// Bytes other than ASCII letters pass unchanged, so multi-byte UTF-8 characters stay whole.
std::string ascii_case(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct Key {
  std::uint32_t code;
  std::string display;
};

/// A key the hotkey listener can register, from the part upper-cased in ASCII.
std::optional<Key> key_of(const std::string& upper) {
  if (upper.size() == 1 && ((upper[0] >= '0' && upper[0] <= '9') || (upper[0] >= 'A' && upper[0] <= 'Z'))) {
    // The character's own value is the key code: "S" gives 83.
    return Key{static_cast<std::uint32_t>(upper[0]), upper};
  }
  if (upper.size() >= 2 && upper[0] == 'F') {
    const std::string_view digits = std::string_view(upper).substr(1);
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // All the digits must be used up and the number must be 1 to 12, so "F5X" and "F13" are
    // refused.
    if (ec == std::errc() && end == digits.data() + digits.size() && n >= 1 && n <= 12) {
      // Counts on from the code of F1: F5 is kHotkeyF1 + 4.
      return Key{platform::kHotkeyF1 - 1 + n, upper};
    }
  }
  if (upper == "SPACE") return Key{platform::kHotkeySpace, "Space"};
  return std::nullopt;
}

/// The length of the white-space character at `text[i]` (Unicode White_Space), or 0.
size_t white_space_at(std::string_view text, size_t i) {
  // Past the end this reads 0, which matches no case below, so a sequence cut short at the end of
  // the text is not taken for white space.
  const auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  const unsigned c = byte(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c == 0xE1 && byte(i + 1) == 0x9A && byte(i + 2) == 0x80) return 3;   // U+1680
  if (c == 0xE2 && byte(i + 1) == 0x80) {
    const unsigned d = byte(i + 2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

/// The length of a white-space character that ends at `text[end - 1]`, or 0.
size_t white_space_before(std::string_view text, size_t end) {
  for (size_t length = 1; length <= 3 && length <= end; ++length) {
    // The length must match exactly, so that the character ends at `end`. For a text ending in E2
    // 80 83, lengths 1 and 2 start on continuation bytes and find nothing; length 3 starts on E2
    // and matches.
    if (white_space_at(text, end - length) == length) return length;
  }
  return 0;
}

}  // namespace

// The result is a view into `text`, so it lasts only as long as the caller's characters do.
std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t length = white_space_at(text, begin);
    if (length == 0) break;
    begin += length;
  }
  size_t end = text.size();
  // A text of nothing but white space has `begin` at its end by now, and the result is empty.
  while (end > begin) {
    const size_t length = white_space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

// Both defaults are written out as parse_shortcut would return them for the same label, the
// no-repeat flag included.
ParsedShortcut default_read_shortcut() { return {"Ctrl+Alt+S", platform::kHotkeyNoRepeat | platform::kHotkeyControl | platform::kHotkeyAlt, 'S'}; }
ParsedShortcut default_stop_shortcut() { return {"Ctrl+Alt+W", platform::kHotkeyNoRepeat | platform::kHotkeyControl | platform::kHotkeyAlt, 'W'}; }

std::expected<ParsedShortcut, std::string> parse_shortcut(std::string_view text) {
  // The text comes from the page; parsing it runs on the event-loop thread.
  if (text.size() > kMaxShortcutLength) {
    return std::unexpected("A shortcut can be at most " + std::to_string(kMaxShortcutLength) + " characters long.");
  }
  // The no-repeat flag is in every result, so the check after the loop compares with it, not with
  // 0, to find that no modifier was given.
  std::uint32_t modifiers = platform::kHotkeyNoRepeat;
  std::optional<std::uint32_t> key;
  std::vector<std::string> parts;

  size_t start = 0;
  // The last part takes `plus` to the end of the text and `start` one past it, which ends the
  // loop. For "Ctrl+A", `start` goes 0, 5, 7.
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    const std::string_view part = trim_white_space(text.substr(start, plus - start));
    start = plus + 1;
    // Empty parts are skipped, so "Ctrl++S" reads as "Ctrl+S". `start` has to move on before this,
    // or the loop would not end.
    if (part.empty()) continue;

    const std::string lower = ascii_case(part, false);
    bool modifier = false;
    for (const ModifierWord& word : kModifierWords) {
      if (lower == word.word) {
        modifiers |= word.flag;
        parts.emplace_back(word.display);
        modifier = true;
        break;
      }
    }
    if (modifier) continue;

    // Tested before the lookup, so a second key gets this message even when it is not a supported
    // one.
    if (key) return std::unexpected("A shortcut can contain only one non-modifier key.");
    const auto found = key_of(ascii_case(part, true));
    if (!found) return std::unexpected("Unsupported shortcut key: " + text::quoted_prefix(part, kMaxQuotedKey));
    key = found->code;
    parts.push_back(found->display);
  }

  // These checks wait for the whole text because the parts may come in any order: "S+Ctrl" is
  // accepted.
  if (modifiers == platform::kHotkeyNoRepeat) return std::unexpected("Include Ctrl, Alt, Shift, or Win in the shortcut.");
  if (!key) return std::unexpected("Choose a letter, number, function key, or Space.");
  std::string label;
  // The label keeps the order typed but uses the display forms: "shift + CONTROL + f5" becomes
  // "Shift+Ctrl+F5".
  for (const std::string& part : parts) label += (label.empty() ? "" : "+") + part;
  return ParsedShortcut{label, modifiers, *key};
}

}  // namespace quenari::select_read
