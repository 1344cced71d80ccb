#pragma once
// The gate every invoke request passes: framework commands ("plugin:" +
// plug-in + "|" + command) only as granted per window label; every other name
// goes to the program's command dispatcher.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quenari::platform {

struct CommandGrant {
  std::vector<std::string> window_patterns;   // glob patterns over window labels
  std::vector<std::string> webview_patterns;  // glob patterns over web view labels
};

/// Full framework command name -> grants. A name absent from the table is granted to nobody.
using CommandGrants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

enum class CommandRoute { Framework, Program, Refused };

struct GateDecision {
  CommandRoute route = CommandRoute::Refused;
  std::string plugin;   // framework route: plug-in name ("window", "dialog", …)
  std::string command;  // framework route: command name; program route: the whole name
  std::string refusal;  // refused route: the message the page's promise rejects with
};

/// `own_page` is false for documents that do not come from the application's
/// own scheme; they match no grant.
GateDecision check_command(const CommandGrants& table, std::string_view window_label, std::string_view webview_label,
                           std::string_view name, bool own_page);

/// Shell-style glob: "*" any run, "?" any one character.
bool glob_match(std::string_view pattern, std::string_view text);

std::string not_found_message(std::string_view name);

}  // namespace quenari::platform
