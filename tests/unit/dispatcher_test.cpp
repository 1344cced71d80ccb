/*
 * Checks the command table that stands between the page's JSON calls and the program's functions.
 * A test table covers argument decoding, the ways a command can run, errors and exceptions, and
 * the handing over of the data root. The real program table is then compared with the command list
 * and with what the overlay window may call. Calls go through a capturing sink that waits for the
 * answer, so immediate and later commands are checked in the same way.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <stdexcept>

#include "app/command_list.hpp"
#include "app/dispatcher.hpp"
#include "dispatch_support.hpp"

using namespace quenari;
using quenari::app::CommandOutcome;
using quenari::app::CommandTable;

namespace {

using quenari::test::call;

/// A command taking one argument named `Key` of type T and answering it.
#define ECHO_ARGS(Name, T, Key)                                                                 \
  struct Name {                                                                                 \
    T value{};                                                                                  \
    static constexpr auto fields() { return std::tuple{platform::arg(Key, &Name::value)}; }     \
  }
// The macro stops at the closing brace, so each use supplies the semicolon. The quoted key is the
// name looked up in the call's JSON, while the member is named value in each struct, which lets
// one echo template serve them.
ECHO_ARGS(BoolArgs, bool, "enabled");
ECHO_ARGS(StringArgs, std::string, "path");
ECHO_ARGS(I32Args, std::int32_t, "x");
ECHO_ARGS(U64Args, std::uint64_t, "queueCount");
ECHO_ARGS(F64Args, double, "speed");
ECHO_ARGS(BytesArgs, std::vector<std::uint8_t>, "bytes");
ECHO_ARGS(PathsArgs, std::vector<std::string>, "paths");
ECHO_ARGS(EntriesArgs, std::string, "entries");
// An optional member makes the key optional too: a missing key and a null both leave it empty.
ECHO_ARGS(RateArgs, std::optional<std::uint32_t>, "bitrateKbps");
#undef ECHO_ARGS

// Decoded through its own fields() when it appears as a member of another argument struct, so the
// same rules hold one level down: title is required, multiple may be missing or null.
struct Nested {
  std::string title;
  std::optional<bool> multiple;
  static constexpr auto fields() {
    return std::tuple{platform::arg("title", &Nested::title), platform::arg("multiple", &Nested::multiple)};
  }
};
struct NestedArgs {
  Nested options;
  static constexpr auto fields() { return std::tuple{platform::arg("options", &NestedArgs::options)}; }
};

template <class Args>
CommandOutcome echo(const Args& args) {
  // Goes through the JSON type, so the answer shows the value after decoding. The integer 2 sent
  // for a double comes back as 2.0.
  return OrderedJson(args.value);
}

// Without a data root function the table can still run the commands that do not ask for a root.
CommandTable test_table(DataRootFn data_root = {}) {
  CommandTable table(std::move(data_root));
  table.at_once("take_bool", [](const BoolArgs& a) { return echo(a); });
  table.at_once("take_string", [](const StringArgs& a) { return echo(a); });
  table.at_once("take_i32", [](const I32Args& a) { return echo(a); });
  table.at_once("take_u64", [](const U64Args& a) { return echo(a); });
  table.at_once("take_f64", [](const F64Args& a) { return echo(a); });
  table.at_once("take_bytes", [](const BytesArgs& a) { return echo(a); });
  table.at_once("take_paths", [](const PathsArgs& a) { return echo(a); });
  table.at_once("take_optional",
                [](const RateArgs& a) -> CommandOutcome { return OrderedJson(a.value.value_or(192)); });
  table.at_once("take_nested", [](const NestedArgs& a) -> CommandOutcome {
    return OrderedJson(a.options.title + (a.options.multiple.value_or(false) ? "+" : ""));
  });
  table.blocking_task("take_task", [](const EntriesArgs& a) { return echo(a); });
  table.at_once("fails", [](platform::NoArgs) -> CommandOutcome { return fail("Source audio file does not exist."); });
  table.at_once("throws", [](platform::NoArgs) -> CommandOutcome { throw std::runtime_error("[json.exception] boom"); });
  table.task("task_throws", [](platform::NoArgs) -> asio::awaitable<CommandOutcome> {
    throw std::runtime_error("task went wrong");
    // Not reached, but needed: co_return makes the lambda a coroutine. The exception is then kept
    // in the coroutine and appears when the task is awaited, whereas a plain function would throw
    // at the call.
    co_return OrderedJson(nullptr);
  });
  // A second parameter of type DataRoot is how a command asks for the root; the table resolves it
  // before the body runs and answers with the error if that fails.
  table.at_once("where", [](platform::NoArgs, const app::DataRoot& root) -> CommandOutcome {
    return OrderedJson(root.path.string());
  });
  table.blocking_task("where_later", [](platform::NoArgs, const app::DataRoot& root) -> CommandOutcome {
    return OrderedJson(root.path.string());
  });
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
  // A wrong kind of JSON value gives "invalid type", and a number of the right kind but outside
  // the range gives "invalid value": 3000000000 exceeds the i32 maximum of 2147483647, while 1.5
  // is no integer at all. Errors inside a nested struct still name the outer key, here options,
  // and leave the inner field to the reason. Keys that a command does not declare are ignored, and
  // command names must match exactly, including case.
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
      {"take_nested", {{"options", {{"title", "Pick"}, {"multiple", true}}}}, true, "\"Pick+\""},
      {"take_nested", {{"options", {{"title", "Pick"}, {"multiple", nullptr}}}}, true, "\"Pick\""},
      {"take_nested", {{"options", {{"multiple", true}}}}, false,
       "invalid args `options` for command `take_nested`: missing field `title`"},
      {"take_nested", {{"options", {{"title", "Pick"}, {"multiple", 1}}}}, false,
       "invalid args `options` for command `take_nested`: invalid type: integer `1`, expected a boolean"},
      {"take_nested", {{"options", "x"}}, false,
       "invalid args `options` for command `take_nested`: invalid type: string \"x\", expected a map"},
      {"fails", Json::object(), false, "Source audio file does not exist."},
      {"throws", Json::object(), false, "[json.exception] boom"},
      {"task_throws", Json::object(), false, "task went wrong"},
      {"Take_bool", Json::object(), false, "Command Take_bool not found"},
      {"take_boo", Json::object(), false, "Command take_boo not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    // Blocks until the sink has its answer, so a command that never replied would hang the test
    // here.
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
    // No value means that the window may call the command.
    std::optional<std::string> refusal;
  };
  // An unknown name is reported as not found even to the overlay window, so the lookup of the name
  // takes precedence over the window's permission.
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

TEST(Dispatcher, HandsTheDataRootToCommandsThatAskForIt) {
  struct Case {
    const char* command;
    DataRootFn root;
    bool ok;
    std::string answer;
  };
  const std::vector<Case> cases{
      {"where", [] { return Result<std::filesystem::path>("/data/root"); }, true, "\"/data/root\""},
      {"where_later", [] { return Result<std::filesystem::path>("/data/root"); }, true, "\"/data/root\""},
      {"where", [] { return Result<std::filesystem::path>(fail("failed to create data root /x")); }, false,
       "failed to create data root /x"},
      {"where_later", [] { return Result<std::filesystem::path>(fail("no home")); }, false, "no home"},
      // A command that needs no data root runs even when there is none.
      {"take_bool", [] { return Result<std::filesystem::path>(fail("no home")); }, true, "true"},
  };
  for (const auto& c : cases) {
    // The root function is bound when the table is built, so each case needs a table of its own.
    const CommandTable table = test_table(c.root);
    // The same arguments go to each command. The where commands declare none and ignore the key;
    // take_bool needs it.
    const auto [ok, answer] = call(table, c.command, {{"enabled", true}});
    EXPECT_EQ(ok, c.ok) << c.command;
    EXPECT_EQ(answer, c.answer) << c.command;
  }
}

TEST(Dispatcher, RegistersEveryCommandOfTheListWithItsRunMode) {
  const CommandTable& table = app::program_commands();
  std::set<std::string> listed;
  // The list and the table are compared both ways: each listed command must be registered with the
  // listed run mode, and each registered name must be listed.
  for (const auto& command : app::kProgramCommands) {
    SCOPED_TRACE(std::string(command.name));
    listed.insert(std::string(command.name));
    EXPECT_TRUE(table.contains(command.name)) << "listed but not registered";
    EXPECT_EQ(table.run_mode(command.name), command.mode);
  }
  // A set keeps a repeated name once, so a duplicate makes it smaller than the list.
  EXPECT_EQ(listed.size(), app::kProgramCommands.size()) << "a command is listed twice";
  for (const auto& name : table.names()) EXPECT_TRUE(listed.contains(name)) << name << " is not in the command list";
}
