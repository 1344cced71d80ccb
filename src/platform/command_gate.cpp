/*
 * Routes an invoked command: a name without the plugin prefix goes to the program, the others need
 * a grant. check_command looks up the full name in the grants table and uses glob_match to test
 * the caller's labels against the granted patterns; a match splits the name into plug-in and
 * command.
 */
#include "platform/command_gate.hpp"

namespace quenari::platform {

// On a mismatch the latest star takes one more character and matching resumes after it. For "*ab"
// on "aab" the star first takes nothing, fails at the second a, then takes one character and
// matches.
bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string not_found_message(std::string_view name) { return "Command " + std::string(name) + " not found"; }

GateDecision check_command(const CommandGrants& table, std::string_view window_label, std::string_view webview_label,
                           std::string_view name, bool own_page) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) {
    return GateDecision{CommandRoute::Program, {}, std::string(name), {}};
  }

  const std::string refusal = "Command " + std::string(name) + " not allowed by ACL";
  const std::string_view rest = name.substr(kPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return GateDecision{CommandRoute::Refused, {}, {}, refusal};

  auto it = table.find(name);
  bool granted = false;
  // One matching window or web view pattern in one grant is enough. An unlisted name, a foreign
  // page and unmatched labels all end in the same refusal text.
  if (it != table.end() && own_page) {
    for (const CommandGrant& grant : it->second) {
      for (const auto& pattern : grant.window_patterns) granted = granted || glob_match(pattern, window_label);
      for (const auto& pattern : grant.webview_patterns) granted = granted || glob_match(pattern, webview_label);
      if (granted) break;
    }
  }
  if (!granted) return GateDecision{CommandRoute::Refused, {}, {}, refusal};
  return GateDecision{CommandRoute::Framework, std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1)), {}};
}

}  // namespace quenari::platform
