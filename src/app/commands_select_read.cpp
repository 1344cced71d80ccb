// Select & Read commands whose bodies live in the dispatcher.

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "select_read/notch_state.hpp"
#include "select_read/select_and_read_state.hpp"

namespace quenari::app {

void register_select_read_commands(CommandTable& table) {
  table.at_once("set_select_and_read_enabled",
                [](const EnabledArgs& args, select_read::SelectAndReadState& state) -> CommandOutcome {
                  return OrderedJson(select_read::set_select_and_read_enabled(state, args.enabled));
                });
  table.at_once("cancel_select_read_notch",
                [](platform::NoArgs, select_read::SelectReadNotchState& notch, platform::App& app) -> CommandOutcome {
                  const select_read::NotchStatus hidden = select_read::hidden_notch_status();
                  notch.set_notch_status(hidden);
                  if (app.has_window(kNotchWindow)) (void)app.hide_window(kNotchWindow);
                  app.emit("quenari://stop-selection-read");
                  return select_read::to_json(hidden);
                });
}

}  // namespace quenari::app
