#pragma once
// Shortcut texts such as "Ctrl+Alt+S" as the hotkey listener registers them:
// modifier flags, a key code (platform/global_hotkeys.hpp) and a normalised
// label for messages.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/global_hotkeys.hpp"

namespace quenari::select_read {

struct ParsedShortcut {
  std::string label;
  std::uint32_t modifiers = 0;
  std::uint32_t key = 0;

  bool operator==(const ParsedShortcut&) const = default;
};

/// The shortcuts the hotkey listener starts with.
ParsedShortcut default_read_shortcut();
ParsedShortcut default_stop_shortcut();

/// The longest shortcut text parsed, in bytes: a shortcut is a few dozen
/// characters ("Shift+Alt+Win+Ctrl+F12"); anything longer is refused unread.
inline constexpr std::size_t kMaxShortcutLength = 100;

/// The shortcut `text` names, or the message that tells the user why it cannot be one.
std::expected<ParsedShortcut, std::string> parse_shortcut(std::string_view text);

/// `text` without Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace quenari::select_read
