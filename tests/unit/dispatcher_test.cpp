#include <gtest/gtest.h>

#include <future>

#include "app/dispatcher.hpp"

using namespace quenari;
using quenari::app::CommandCall;
using quenari::app::CommandOutcome;
using quenari::app::CommandTable;

namespace {

/// Captures the answer of one call.
class CapturingSink : public platform::ReplySink {
 public:
  void resolve(const OrderedJson& value) override { promise_.set_value({true, value.dump()}); }
  void reject(std::string_view message) override { promise_.set_value({false, std::string(message)}); }
  std::pair<bool, std::string> wait() { return future_.get(); }

 private:
  std::promise<std::pair<bool, std::string>> promise_;
  std::future<std::pair<bool, std::string>> future_ = promise_.get_future();
};

std::pair<bool, std::string> call(const CommandTable& table, const std::string& name, const Json& args) {
  auto sink = std::make_shared<CapturingSink>();
  table.dispatch(nullptr, platform::InvokeRequest{"main", name, args}, platform::Reply(sink));
  return sink->wait();
}

template <class T>
CommandOutcome echo(const CommandCall& call, const char* key) {
  auto value = call.args.required<T>(key);
  if (!value) return fail(value.error());
  return OrderedJson(*value);
}

CommandTable test_table() {
  CommandTable table;
  table.at_once("take_bool", [](const CommandCall& c) { return echo<bool>(c, "enabled"); });
  table.at_once("take_string", [](const CommandCall& c) { return echo<std::string>(c, "path"); });
  table.at_once("take_i32", [](const CommandCall& c) { return echo<std::int32_t>(c, "x"); });
  table.at_once("take_u64", [](const CommandCall& c) { return echo<std::uint64_t>(c, "queueCount"); });
  table.at_once("take_f64", [](const CommandCall& c) { return echo<double>(c, "speed"); });
  table.at_once("take_bytes", [](const CommandCall& c) { return echo<std::vector<std::uint8_t>>(c, "bytes"); });
  table.at_once("take_paths", [](const CommandCall& c) { return echo<std::vector<std::string>>(c, "paths"); });
  table.at_once("take_optional", [](const CommandCall& c) -> CommandOutcome {
    auto rate = c.args.optional<std::uint32_t>("bitrateKbps");
    if (!rate) return fail(rate.error());
    return OrderedJson(rate->value_or(192));
  });
  table.blocking_task("take_task", [](const CommandCall& c) { return echo<std::string>(c, "entries"); });
  table.at_once("fails", [](const CommandCall&) -> CommandOutcome { return fail("Source audio file does not exist."); });
  return table;
}

}  // namespace

TEST(Dispatcher, DecodesArgumentsByKeyAndRefusesWithTheReadersReason) {
  const CommandTable table = test_table();
  struct Case {
    std::string command;
    Json args;
    bool ok;
    std::string answer;
  };
  const std::vector<Case> cases{
      {"take_bool", {{"enabled", true}, {"unused", 1}}, true, "true"},
      {"take_bool", Json::object(), false,
       "invalid args `enabled` for command `take_bool`: command take_bool missing required key enabled"},
      {"take_bool", {{"enabled", "yes"}}, false,
       "invalid args `enabled` for command `take_bool`: invalid type: string \"yes\", expected a boolean"},
      {"take_bool", {{"enabled", nullptr}}, false,
       "invalid args `enabled` for command `take_bool`: invalid type: null, expected a boolean"},
      {"take_string", {{"path", "/tmp/a.wav"}}, true, "\"/tmp/a.wav\""},
      {"take_string", {{"path", 5}}, false,
       "invalid args `path` for command `take_string`: invalid type: integer `5`, expected a string"},
      {"take_i32", {{"x", -20}}, true, "-20"},
      {"take_i32", {{"x", 3000000000LL}}, false,
       "invalid args `x` for command `take_i32`: invalid value: integer `3000000000`, expected i32"},
      {"take_i32", {{"x", 1.5}}, false,
       "invalid args `x` for command `take_i32`: invalid type: floating point `1.5`, expected i32"},
      {"take_u64", {{"queueCount", -1}}, false,
       "invalid args `queueCount` for command `take_u64`: invalid value: integer `-1`, expected u64"},
      {"take_f64", {{"speed", 2}}, true, "2.0"},
      {"take_f64", {{"speed", {1}}}, false,
       "invalid args `speed` for command `take_f64`: invalid type: sequence, expected f64"},
      {"take_bytes", {{"bytes", {0, 255, 7}}}, true, "[0,255,7]"},
      {"take_bytes", {{"bytes", {0, 256}}}, false,
       "invalid args `bytes` for command `take_bytes`: invalid value: integer `256`, expected u8"},
      {"take_paths", {{"paths", {"a", "b"}}}, true, "[\"a\",\"b\"]"},
      {"take_paths", {{"paths", Json::array({"a", 1})}}, false,
       "invalid args `paths` for command `take_paths`: invalid type: integer `1`, expected a string"},
      {"take_paths", {{"paths", {{"a", 1}}}}, false,
       "invalid args `paths` for command `take_paths`: invalid type: map, expected a sequence"},
      {"take_optional", Json::object(), true, "192"},
      {"take_optional", {{"bitrateKbps", nullptr}}, true, "192"},
      {"take_optional", {{"bitrateKbps", 320}}, true, "320"},
      {"take_optional", {{"bitrateKbps", "320"}}, false,
       "invalid args `bitrateKbps` for command `take_optional`: invalid type: string \"320\", expected u32"},
      {"take_task", {{"entries", "[]"}}, true, "\"[]\""},
      {"take_task", Json::object(), false,
       "invalid args `entries` for command `take_task`: command take_task missing required key entries"},
      {"fails", Json::object(), false, "Source audio file does not exist."},
      {"Take_bool", Json::object(), false, "Command Take_bool not found"},
      {"take_boo", Json::object(), false, "Command take_boo not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const auto [ok, answer] = call(table, c.command, c.args);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(answer, c.answer);
  }
}

TEST(Dispatcher, OverlayWindowMayCallOnlyItsOwnCommands) {
  const CommandTable& table = app::program_commands();
  struct Case {
    std::string label;
    std::string command;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases{
      {"select-read-notch", "cancel_select_read_notch", std::nullopt},
      {"main", "cancel_select_read_notch", std::nullopt},
      {"select-read-notch", "save_history_archive", "Command save_history_archive not allowed by ACL"},
      {"select-read-notch", "set_launch_at_login", "Command set_launch_at_login not allowed by ACL"},
      {"main", "save_history_archive", std::nullopt},
      {"select-read-notch", "no_such_command", "Command no_such_command not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::program_command_refusal(table, c.label, c.command), c.refusal) << c.label << " " << c.command;
  }
}
