#pragma once
// The command dispatcher: one table of the program's commands by name. A
// command runs at once on the event-loop thread, or as a task on the task
// runtime; it answers a JSON value or fails with a plain message that the
// interface shows unchanged.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include "app/command_args.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "platform/app.hpp"

namespace quenari::app {

struct CommandCall {
  platform::App* app = nullptr;
  std::string window_label;
  CommandArgs args;
};

using CommandOutcome = Result<OrderedJson>;
using AtOnceBody = std::function<CommandOutcome(const CommandCall&)>;
using TaskBody = std::function<asio::awaitable<CommandOutcome>(CommandCall)>;

class CommandTable {
 public:
  /// Runs inside the dispatch call on the event-loop thread.
  void at_once(std::string name, AtOnceBody body);
  /// Runs as a task; the dispatch call returns at once.
  void task(std::string name, TaskBody body);
  /// A task whose body is blocking work: it runs on the runtime's blocking pool.
  void blocking_task(std::string name, AtOnceBody body);

  bool contains(std::string_view name) const { return commands_.contains(name); }

  /// Decodes, runs and answers one call. Names are matched exactly.
  void dispatch(platform::App* app, const platform::InvokeRequest& request, platform::Reply reply) const;

 private:
  std::map<std::string, std::variant<AtOnceBody, TaskBody>, std::less<>> commands_;
};

/// Commands the overlay window may call; everything else from it is refused.
bool overlay_may_call(std::string_view command);

/// The refusal for a program command from `window_label`, or nothing when it may run.
std::optional<std::string> program_command_refusal(const CommandTable& table, std::string_view window_label,
                                                   std::string_view command);

/// The program's command table, built once with every command whose body exists.
const CommandTable& program_commands();

/// The framework's hook for program commands.
void invoke_handler(platform::App& app, const platform::InvokeRequest& request, platform::Reply reply);

}  // namespace quenari::app
