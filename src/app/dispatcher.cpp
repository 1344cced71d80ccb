/*
 * Takes a command call from a window to its answer. invoke_handler first asks
 * program_command_refusal whether the name exists and this window may use it, and only then passes
 * the call to CommandTable::dispatch, which runs the registered runner. dispatch does not look at
 * the window label, so that check has to come first. Tasks can outlive the dispatch call and point
 * back into the table, so the table must outlive them.
 */
#include "app/dispatcher.hpp"

#include <algorithm>
#include <array>

#include "app/app_context.hpp"
#include "platform/command_gate.hpp"

namespace quenari::app {

namespace detail {

Result<DataRoot> Supply<DataRoot>::get(const CallScope& scope) {
  if (!scope.data_root || !*scope.data_root) return fail("the data root is not known");
  auto root = (*scope.data_root)();
  if (!root) return fail(root.error().message());
  return DataRoot{std::move(*root)};
}

void answer(const platform::Reply& reply, const CommandOutcome& outcome) {
  if (outcome) {
    reply.resolve(*outcome);
  } else {
    reply.reject(outcome.error().message());
  }
}

}  // namespace detail

std::optional<RunMode> CommandTable::run_mode(std::string_view name) const {
  const auto it = commands_.find(name);
  if (it == commands_.end()) return std::nullopt;
  return it->second.mode;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> names;
  // The map is ordered by key, so the names come out sorted, whatever the order of registration.
  for (const auto& [name, entry] : commands_) names.push_back(name);
  return names;
}

void CommandTable::dispatch(platform::App* app, const platform::InvokeRequest& request, platform::Reply reply) const {
  const auto it = commands_.find(request.command);
  if (it == commands_.end()) {
    reply.reject(platform::not_found_message(request.command));
    return;
  }
  // Bodies have their exceptions caught in run_now and run_task; this catch covers what is thrown
  // outside those, such as while decoding the arguments.
  try {
    it->second.run(CallScope{app, &data_root_}, request, reply);
  } catch (const std::exception& error) {
    reply.reject(error.what());
  }
}

bool overlay_may_call(std::string_view command) {
  static constexpr std::array<std::string_view, 3> kOverlayCommands{
      "get_select_read_notch", "move_select_read_notch", "cancel_select_read_notch"};
  return std::find(kOverlayCommands.begin(), kOverlayCommands.end(), command) != kOverlayCommands.end();
}

std::optional<std::string> program_command_refusal(const CommandTable& table, std::string_view window_label,
                                                   std::string_view command) {
  // Checked first, so an unknown name gets the same not-found message from each window, and the
  // overlay sees the ACL text only for a command that exists.
  if (!table.contains(command)) return platform::not_found_message(command);
  // The overlay shows reading progress only; it has no business with anything else.
  if (window_label == kNotchWindow && !overlay_may_call(command)) {
    return "Command " + std::string(command) + " not allowed by ACL";
  }
  return std::nullopt;
}

void invoke_handler(platform::App& app, const platform::InvokeRequest& request, platform::Reply reply) {
  const CommandTable& table = program_commands();
  if (auto refusal = program_command_refusal(table, request.window_label, request.command)) {
    reply.reject(*refusal);
    return;
  }
  table.dispatch(&app, request, std::move(reply));
}

}  // namespace quenari::app
