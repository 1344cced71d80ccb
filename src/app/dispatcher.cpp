#include "app/dispatcher.hpp"

#include <array>

#include "app/app_context.hpp"
#include "core/task_runtime.hpp"
#include "platform/command_gate.hpp"

namespace quenari::app {

namespace {

void answer(const platform::Reply& reply, const CommandOutcome& outcome) {
  if (outcome) {
    reply.resolve(*outcome);
  } else {
    reply.reject(outcome.error().message());
  }
}

}  // namespace

void CommandTable::at_once(std::string name, AtOnceBody body) { commands_.insert_or_assign(std::move(name), std::move(body)); }

void CommandTable::task(std::string name, TaskBody body) { commands_.insert_or_assign(std::move(name), std::move(body)); }

void CommandTable::blocking_task(std::string name, AtOnceBody body) {
  task(std::move(name), [body = std::move(body)](CommandCall call) -> asio::awaitable<CommandOutcome> {
    co_return co_await task_runtime().run_blocking([&body, &call] { return body(call); });
  });
}

void CommandTable::dispatch(platform::App* app, const platform::InvokeRequest& request, platform::Reply reply) const {
  auto it = commands_.find(request.command);
  if (it == commands_.end()) {
    reply.reject(platform::not_found_message(request.command));
    return;
  }
  CommandCall call{app, request.window_label, CommandArgs(request.command, request.args)};
  if (const auto* body = std::get_if<AtOnceBody>(&it->second)) {
    answer(reply, (*body)(call));
    return;
  }
  const TaskBody& body = std::get<TaskBody>(it->second);
  task_runtime().spawn([](TaskBody body, CommandCall call, platform::Reply reply) -> asio::awaitable<void> {
    try {
      answer(reply, co_await body(std::move(call)));
    } catch (const std::exception& error) {
      reply.reject(error.what());
    }
  }(body, std::move(call), std::move(reply)));
}

bool overlay_may_call(std::string_view command) {
  static constexpr std::array<std::string_view, 3> kOverlayCommands{
      "get_select_read_notch", "move_select_read_notch", "cancel_select_read_notch"};
  return std::find(kOverlayCommands.begin(), kOverlayCommands.end(), command) != kOverlayCommands.end();
}

std::optional<std::string> program_command_refusal(const CommandTable& table, std::string_view window_label,
                                                   std::string_view command) {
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
