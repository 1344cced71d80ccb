/*
 * Checks how a command name from a window is routed: to the framework, to the program, or to a
 * refusal with a message. The decision comes from the application's resolved grant table, the
 * window's label and a flag for the application's own page. The glob matcher for window patterns
 * is tested by itself at the end.
 */
#include <gtest/gtest.h>

#include "app/app_context.hpp"
#include "platform/command_gate.hpp"

using quenari::platform::check_command;
using quenari::platform::CommandRoute;

TEST(CommandGate, ResolvedTableGrantsPerWindow) {
  const auto table = quenari::app::resolved_command_table();
  EXPECT_EQ(table.size(), 99u);
  size_t for_main = 0, for_notch = 0;
  for (const auto& [name, grants] : table) {
    for (const auto& grant : grants) {
      // Each comparison adds 0 or 1. The whole pattern list is compared, so a grant that listed
      // both windows would count for neither.
      for_main += grant.window_patterns == std::vector<std::string>{"main"};
      for_notch += grant.window_patterns == std::vector<std::string>{"select-read-notch"};
    }
  }
  // As many grants for main as the table has names.
  EXPECT_EQ(for_main, 99u);
  EXPECT_EQ(for_notch, 4u);
}

TEST(CommandGate, DecidesByWindowLabel) {
  const auto table = quenari::app::resolved_command_table();
  struct Case {
    std::string label;
    std::string name;
    CommandRoute route;
  };
  const std::vector<Case> cases{
      {"main", "plugin:window|close", CommandRoute::Framework},
      {"main", "plugin:window|minimize", CommandRoute::Framework},
      {"main", "plugin:window|toggle_maximize", CommandRoute::Framework},
      {"main", "plugin:window|start_dragging", CommandRoute::Framework},
      {"main", "plugin:dialog|open", CommandRoute::Framework},
      {"main", "plugin:event|listen", CommandRoute::Framework},
      {"main", "plugin:window|maximize", CommandRoute::Refused},
      {"main", "plugin:window|hide", CommandRoute::Refused},
      {"main", "plugin:window|set_title", CommandRoute::Refused},
      {"main", "plugin:notification|notify", CommandRoute::Refused},
      {"main", "plugin:shell|open", CommandRoute::Refused},
      {"main", "plugin:updater|check", CommandRoute::Refused},
      {"select-read-notch", "plugin:window|outer_position", CommandRoute::Framework},
      {"select-read-notch", "plugin:window|scale_factor", CommandRoute::Framework},
      {"select-read-notch", "plugin:event|listen", CommandRoute::Framework},
      {"select-read-notch", "plugin:event|emit", CommandRoute::Refused},
      {"select-read-notch", "plugin:dialog|open", CommandRoute::Refused},
      {"select-read-notch", "plugin:window|close", CommandRoute::Refused},
      {"select-read-notch", "plugin:shell|open", CommandRoute::Refused},
      {"other", "plugin:window|scale_factor", CommandRoute::Refused},
      {"main", "plugin:window", CommandRoute::Refused},
      {"main", "get_select_read_notch", CommandRoute::Program},
      {"select-read-notch", "get_select_read_notch", CommandRoute::Program},
      {"main", "no_such_command", CommandRoute::Program},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + c.name);
    // The last argument says that the call comes from the application's own page; the label serves
    // as both label arguments.
    const auto decision = check_command(table, c.label, c.label, c.name, true);
    EXPECT_EQ(decision.route, c.route);
    if (c.route == CommandRoute::Refused) {
      EXPECT_EQ(decision.refusal, "Command " + c.name + " not allowed by ACL");
    }
  }

  // The name is split at the colon and the bar, giving plugin "window" and command
  // "outer_position". A name without a bar, such as "plugin:window" above, is refused.
  const auto framework = check_command(table, "main", "main", "plugin:window|outer_position", true);
  EXPECT_EQ(framework.plugin, "window");
  EXPECT_EQ(framework.command, "outer_position");
}

TEST(CommandGate, ForeignPagesMatchNoGrant) {
  const auto table = quenari::app::resolved_command_table();
  EXPECT_EQ(check_command(table, "main", "main", "plugin:app|version", false).route, CommandRoute::Refused);
}

TEST(CommandGate, GlobPatterns) {
  using quenari::platform::glob_match;
  // A pattern has to cover the whole label, so "main" does not match "main2". A star also stands
  // for no characters, while a question mark needs exactly one.
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("select-*", "select-read-notch"));
  EXPECT_TRUE(glob_match("ma?n", "main"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_FALSE(glob_match("?", ""));
}
