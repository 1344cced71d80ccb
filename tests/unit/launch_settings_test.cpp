/*
 * Checks that the launch settings file and the system's login item are kept in step, and that the
 * file is read strictly and written in one fixed layout. The login item is the authority for
 * starting at login: reads and changes query it and bring the file into line, while the window
 * setting lives in the file alone. FakeLoginItems plays the tool from scripted outcomes and
 * records the order of its runs, so a test can compare the exact calls as well as the result. The
 * last tests cover the developer settings file and the real autostart entry, down to the quoting
 * of its Exec line.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <optional>

#include "app/launch_settings.hpp"
#include "test_support.hpp"

using namespace quenari::app;
namespace fs = std::filesystem;

namespace {

/// Stands in for the system's login-item tool: scripted outcomes, recorded runs.
class FakeLoginItems : public LoginItems {
 public:
  // Whether the login item is present. It changes when an add or a remove succeeds, or when a test
  // sets it to play a change made outside the program.
  bool exists = false;
  // Outcomes are used up from the front, one for each run. Once a queue is empty, further runs
  // succeed.
  std::deque<ToolRun> add_outcomes, remove_outcomes;
  std::vector<std::string> runs;

  ToolRun query() override {
    runs.push_back("query");
    // The fields are whether the tool started, its exit code, its output and the reason it could
    // not start. Here it ran and ended with code 1.
    return exists ? ToolRun{} : ToolRun{true, 1, "not found", {}};
  }
  ToolRun add(const fs::path& program) override {
    runs.push_back("add " + program.string());
    ToolRun run = next(add_outcomes);
    // A scripted failure leaves the item as it was, so a later query tells the truth about what
    // the failed run achieved.
    if (run.succeeded()) exists = true;
    return run;
  }
  ToolRun remove() override {
    runs.push_back("delete");
    ToolRun run = next(remove_outcomes);
    if (run.succeeded()) exists = false;
    return run;
  }

 private:
  static ToolRun next(std::deque<ToolRun>& outcomes) {
    if (outcomes.empty()) return ToolRun{};
    // Copied before the pop, because front() gives a reference that pop_front() would leave
    // dangling.
    ToolRun run = outcomes.front();
    outcomes.pop_front();
    return run;
  }
};

// Handed to set_launch_at_login as a function, not as a path.
fs::path program() { return "/opt/Quenari/quenari"; }

}  // namespace

TEST(LaunchSettings, ReadingIsStrict) {
  quenari::test::TempDir tmp;
  const auto file = tmp.path() / kLaunchSettingsFile;
  struct Case {
    std::string text;
    LaunchSettings expected;
  };
  // Both values are the opposite of those in the first case, so a reader that ignored the file
  // would be noticed.
  const LaunchSettings defaults{true, false};
  // The file counts as a whole or not at all. An unknown key is passed over, but a missing key, a
  // wrong type, a repeated key, a byte order mark or a byte that is not UTF-8 gives the defaults
  // for both fields, even where startWithWindow could still be read.
  const std::vector<Case> cases{
      {"{\n  \"startWithWindow\": false,\n  \"startAtLogin\": true\n}", {false, true}},
      {R"({"startAtLogin":false,"startWithWindow":false,"other":1})", {false, false}},
      {R"({"startWithWindow":false})", defaults},
      {R"({"startWithWindow":false,"startAtLogin":"yes"})", defaults},
      {R"({"startWithWindow":false,"startAtLogin":true,"startAtLogin":true})", defaults},
      {"\xEF\xBB\xBF{\"startWithWindow\":false,\"startAtLogin\":true}", defaults},
      {"{\"startWithWindow\":false,\"startAtLogin\":true,\"x\":\"\xFF\"}", defaults},
      {"[true,false]", defaults},
      {"not json", defaults},
      {"", defaults},
  };
  for (const auto& c : cases) {
    quenari::test::write_text(file, c.text);
    EXPECT_EQ(read_launch_settings(tmp.path()), c.expected) << c.text;
  }
  // A file that is not there reads like a malformed one.
  fs::remove(file);
  EXPECT_EQ(read_launch_settings(tmp.path()), defaults);
}

TEST(LaunchSettings, WrittenLayout) {
  quenari::test::TempDir tmp;
  // Neither folder exists yet, so the write has to create both levels.
  const fs::path root = tmp.path() / "new" / "root";
  ASSERT_TRUE(write_launch_settings(root, LaunchSettings{false, true}).has_value());
  // The exact bytes matter, with no newline at the end: a file with the same values in another
  // layout is rewritten on the next read.
  EXPECT_EQ(quenari::test::read_text(root / kLaunchSettingsFile),
            "{\n  \"startWithWindow\": false,\n  \"startAtLogin\": true\n}");
}

TEST(LaunchSettings, AnswersRequeryTheLoginItemAndRewriteTheFile) {
  quenari::test::TempDir tmp;
  FakeLoginItems login;
  // A file holding only one key is malformed: defaults, and the file is rewritten.
  quenari::test::write_text(tmp.path() / kLaunchSettingsFile, R"({"startWithWindow":false})");
  login.exists = true;  // added outside the program
  auto got = get_launch_settings(tmp.path(), login);
  ASSERT_TRUE(got.has_value());
  // The window value is the default, since the malformed file's false is not used, and the login
  // value comes from the query.
  EXPECT_EQ(*got, (LaunchSettings{true, true}));
  EXPECT_EQ(read_launch_settings(tmp.path()), (LaunchSettings{true, true}));

  auto hidden = set_launch_window_mode(tmp.path(), login, false);
  ASSERT_TRUE(hidden.has_value());
  EXPECT_EQ(*hidden, (LaunchSettings{false, true}));
  // One query for each call and no add or delete: changing the window mode does not touch the
  // login item.
  EXPECT_EQ(login.runs, (std::vector<std::string>{"query", "query"}));
}

TEST(LaunchSettings, AReadWritesOnlyAFileThatNeedsIt) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;  // nothing: no file
    bool login_item;
    // True where the stored bytes differ from what would be written now, even if the values agree,
    // as with the other layout.
    bool written;
  } cases[] = {
      {"as stored", "{\n  \"startWithWindow\": false,\n  \"startAtLogin\": true\n}", true, false},
      {"the login item went away", "{\n  \"startWithWindow\": false,\n  \"startAtLogin\": true\n}", false, true},
      {"another layout", R"({"startWithWindow":false,"startAtLogin":true})", true, true},
      {"malformed", "not json", false, true},
      {"no file yet", std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quenari::test::TempDir tmp;
    const fs::path file = tmp.path() / kLaunchSettingsFile;
    if (c.stored) quenari::test::write_text(file, *c.stored);
    const auto inode = [&file] {
      struct stat info {};
      // Zero stands for no file, so creating one also shows as a change of inode.
      return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
    };
    const auto before = inode();
    FakeLoginItems login;
    login.exists = c.login_item;
    // Reading three times shows that a file already in order is left alone on repeated reads too.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(get_launch_settings(tmp.path(), login).has_value());
    // Files are replaced by a rename, so a write shows as a new inode.
    EXPECT_EQ(inode() != before, c.written);
    EXPECT_EQ(read_launch_settings(tmp.path()).start_at_login, c.login_item);
  }
}

TEST(LaunchSettings, StartAtLoginFollowsTheToolsRuns) {
  struct Case {
    std::string name;
    bool exists_before;
    bool enabled;
    std::deque<ToolRun> add, remove;
    bool ok;
    // Compared just when `ok` is false; a successful case leaves it empty.
    std::string message_or_empty;
    bool exists_after;
    std::vector<std::string> runs;
  };
  // Output made of blanks counts as no output, so a failed add with it reports the general
  // kLoginItemFailure text.
  const ToolRun failed_silently{true, 1, "  \n", {}};
  // The blanks and the line ending are trimmed, which leaves "Access is denied." as the message.
  const ToolRun failed_loudly{true, 1, "  Access is denied.\r\n", {}};
  // The tool never ran, so the message is the start error instead of its output.
  const ToolRun not_started{false, -1, {}, "No such file or directory (os error 2)"};
  // The query after a failed delete decides the outcome. If the item is gone, the wish is met and
  // a second query supplies the answer, hence delete, query, query. If it is still there, the call
  // fails with the tool's words. A failed add ends the call at once, with no query.
  const std::vector<Case> cases{
      {"enable", false, true, {}, {}, true, "", true, {"add /opt/Quenari/quenari", "query"}},
      {"disable", true, false, {}, {}, true, "", false, {"delete", "query"}},
      {"disable when absent: delete fails, value gone", false, false, {}, {failed_silently}, true, "", false,
       {"delete", "query", "query"}},
      {"delete fails and value stays", true, false, {}, {failed_loudly}, false, "Access is denied.", true,
       {"delete", "query"}},
      {"add fails without output", false, true, {failed_silently}, {}, false, kLoginItemFailure, false,
       {"add /opt/Quenari/quenari"}},
      {"tool cannot start", false, true, {not_started}, {}, false, "No such file or directory (os error 2)", false,
       {"add /opt/Quenari/quenari"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quenari::test::TempDir tmp;
    // The window value is stored as false, the opposite of its default, so a change of the login
    // item that lost it would show.
    write_launch_settings(tmp.path(), LaunchSettings{false, c.exists_before});
    const std::string before = quenari::test::read_text(tmp.path() / kLaunchSettingsFile);
    FakeLoginItems login;
    login.exists = c.exists_before;
    login.add_outcomes = c.add;
    login.remove_outcomes = c.remove;

    auto result = set_launch_at_login(tmp.path(), login, c.enabled, program);
    EXPECT_EQ(result.has_value(), c.ok);
    EXPECT_EQ(login.runs, c.runs);
    EXPECT_EQ(login.exists, c.exists_after);
    if (c.ok) {
      EXPECT_EQ(*result, (LaunchSettings{false, c.exists_after}));
      EXPECT_EQ(read_launch_settings(tmp.path()), (LaunchSettings{false, c.exists_after}));
    } else {
      EXPECT_EQ(result.error().message(), c.message_or_empty);
      EXPECT_EQ(quenari::test::read_text(tmp.path() / kLaunchSettingsFile), before);  // file unchanged
    }
  }
}

TEST(LaunchSettings, DeveloperSettingsStayUnavailable) {
  quenari::test::TempDir tmp;
  // True is asked for, but the answer and the stored file both say false.
  auto answer = set_dev_force_cpu(tmp.path(), true);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(to_json(*answer).dump(), R"({"available":false,"forceCpu":false})");
  EXPECT_EQ(quenari::test::read_text(tmp.path() / kDevSettingsFile), "{\n  \"force_cpu\": false\n}");
  EXPECT_EQ(to_json(dev_runtime_settings()).dump(), R"({"available":false,"forceCpu":false})");
}

TEST(AutostartEntry, AddQueryRemove) {
  quenari::test::TempDir tmp;
  // Two folders above the entry are missing, so add() has to make them.
  AutostartEntry entry(tmp.path() / "config" / "autostart" / "ai.quenari.test.desktop");
  EXPECT_FALSE(entry.query().succeeded());
  // Removing an absent entry is a failed run, the same answer the fake scripts for a delete
  // without an item.
  EXPECT_FALSE(entry.remove().succeeded());
  ASSERT_TRUE(entry.add("/opt/My Apps/quenari").succeeded());
  EXPECT_TRUE(entry.query().succeeded());
  const std::string text = quenari::test::read_text(entry.file());
  // The newlines on both sides make the match cover the whole Exec line. Without the quotes the
  // space in the path would split it into two arguments.
  EXPECT_NE(text.find("\nExec=\"/opt/My Apps/quenari\"\n"), std::string::npos);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  ASSERT_TRUE(entry.remove().succeeded());
  EXPECT_FALSE(entry.query().succeeded());
}

TEST(AutostartEntry, ExecQuoting) {
  EXPECT_EQ(desktop_exec_quote("/usr/bin/quenari"), R"("/usr/bin/quenari")");
  // Two layers of escaping meet here. Quoting puts a backslash before a quote, dollar, backtick or
  // backslash, and the entry's string format then doubles each backslash. A quote thus gets two
  // backslashes before it and a single backslash becomes four. The percent sign is doubled because
  // a single one starts a field code.
  EXPECT_EQ(desktop_exec_quote(R"(/a "b"/c$d`e\f%g)"), R"("/a \\"b\\"/c\\$d\\`e\\\\f%%g")");
}
