/*
 * Checks how the data root folder is chosen, created and filled from an older installation. Each
 * test hands resolve_data_root a fake environment and a fake user database home, so the real
 * user's folders are not consulted. The choice goes from an explicit variable through
 * XDG_DATA_HOME and HOME to the user database. Older sibling folders are moved into place only
 * when they hold a known marker and the root does not exist yet.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/data_root.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using quenari::app::DataRootEnvironment;
using quenari::app::resolve_data_root;

namespace {

constexpr const char* kAppId = "ai.quenari.test";

// Both lambdas hold copies, so the result may outlive the arguments. A name missing from vars
// reads as unset, while a name mapped to "" reads as set but empty; the XDG_DATA_HOME case below
// depends on that difference.
DataRootEnvironment fake_env(std::map<std::string, std::string> vars, std::optional<fs::path> home = std::nullopt) {
  return DataRootEnvironment{
      [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional(it->second);
      },
      [home] { return home; },
  };
}

}  // namespace

TEST(DataRoot, CandidateByEnvironment) {
  quenari::test::TempDir tmp;
  const fs::path base = tmp.path();
  struct Case {
    std::string name;
    std::map<std::string, std::string> vars;
    std::optional<fs::path> passwd_home;
    fs::path expected;
  };
  // An explicit root is taken as it is, with no folder name appended. The other sources append
  // one, and the user database home also puts the application identifier in between.
  const std::vector<Case> cases{
      {"explicit root wins", {{"QUENARI_DATA_ROOT", (base / "explicit").string()}, {"HOME", (base / "h").string()}}, {},
       base / "explicit"},
      {"XDG_DATA_HOME", {{"XDG_DATA_HOME", (base / "xdg").string()}, {"HOME", (base / "h").string()}}, {},
       base / "xdg" / "Quenari - Zazud Arori DI"},
      {"empty XDG_DATA_HOME falls back to HOME", {{"XDG_DATA_HOME", ""}, {"HOME", (base / "h").string()}}, {},
       base / "h" / ".local" / "share" / "Quenari - Zazud Arori DI"},
      {"HOME only", {{"HOME", (base / "h2").string()}}, {}, base / "h2" / ".local" / "share" / "Quenari - Zazud Arori DI"},
      {"user database home", {}, base / "pw",
       base / "pw" / ".local" / "share" / kAppId / "Quenari - Zazud Arori DI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = resolve_data_root(fake_env(c.vars, c.passwd_home), kAppId);
    ASSERT_TRUE(root.has_value()) << root.error().report();
    EXPECT_EQ(*root, c.expected);
    // Resolving also creates the folder, with its missing parents: nothing under base exists
    // beforehand.
    EXPECT_TRUE(fs::is_directory(*root));
  }
}

TEST(DataRoot, NoHomeAnywhereFails) {
  auto root = resolve_data_root(fake_env({}), kAppId);
  ASSERT_FALSE(root.has_value());
  EXPECT_NE(root.error().message().find("local application data folder"), std::string::npos);
}

TEST(DataRoot, MigratesOlderSiblingFolder) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> older;  // folder name, marker entry ("" = none)
    bool root_exists;
    std::string moved;  // which older folder ends up as the root ("" = none)
    std::string written_after = "";  // what QUENARI_DATA_ROOT holds after the folder's name
  };
  const std::vector<Case> cases{
      {"Quenari with models", {{"Quenari", "models"}}, false, "Quenari"},
      {"root written with a trailing slash", {{"Quenari", "models"}}, false, "Quenari", "/"},
      {"root written with trailing slashes", {{kAppId, "py"}}, false, kAppId, "//"},
      {"identifier folder with py", {{kAppId, "py"}}, false, kAppId},
      {"marker may be a file", {{"Quenari", "py:file"}}, false, "Quenari"},
      {"both qualify: Quenari first", {{"Quenari", "models"}, {kAppId, "py"}}, false, "Quenari"},
      {"no marker: not moved", {{"Quenari", "other"}}, false, ""},
      {"root already exists: nothing moved", {{"Quenari", "models"}}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quenari::test::TempDir tmp;
    const fs::path root = tmp.path() / "Quenari - Zazud Arori DI";
    for (const auto& [folder, marker] : c.older) {
      fs::create_directories(tmp.path() / folder);
      // Each older folder carries its own name in id.txt, so the root's copy later tells which one
      // was moved.
      std::ofstream(tmp.path() / folder / "id.txt") << folder;
      // This marker value creates a regular file named py; the other values create a directory of
      // that name.
      if (marker == "py:file") {
        std::ofstream(tmp.path() / folder / "py") << "x";
      } else if (!marker.empty()) {
        fs::create_directories(tmp.path() / folder / marker);
      }
    }
    if (c.root_exists) fs::create_directories(root);

    // Built as a string, because the trailing slashes under test have to reach the variable
    // exactly as written.
    const std::string variable = root.string() + c.written_after;
    auto resolved = resolve_data_root(fake_env({{"QUENARI_DATA_ROOT", variable}}), kAppId);
    ASSERT_TRUE(resolved.has_value()) << resolved.error().report();
    EXPECT_EQ(resolved->string(), variable);  // used as written
    if (c.moved.empty()) {
      // The root itself may exist here, newly created or from the setup, so only the missing
      // id.txt shows that nothing was moved in.
      EXPECT_FALSE(fs::exists(root / "id.txt"));
      for (const auto& [folder, marker] : c.older) EXPECT_TRUE(fs::exists(tmp.path() / folder));
    } else {
      EXPECT_EQ(quenari::test::read_text(root / "id.txt"), c.moved);
      EXPECT_FALSE(fs::exists(tmp.path() / c.moved));
      // With both folders qualifying, Quenari becomes the root and the identifier folder has to
      // stay where it was.
      for (const auto& [folder, marker] : c.older) {
        if (folder != c.moved) {
          EXPECT_TRUE(fs::exists(tmp.path() / folder)) << folder;
        }
      }
    }
    // A second call finds the root present and changes nothing.
    ASSERT_TRUE(resolve_data_root(fake_env({{"QUENARI_DATA_ROOT", variable}}), kAppId).has_value());
  }
}

TEST(DataRoot, UnusableRootReportsItsCause) {
  quenari::test::TempDir tmp;
  std::ofstream(tmp.path() / "blocker") << "a file";
  struct Case {
    std::string name;
    fs::path root;
  };
  // The first path exists but is no directory; the second cannot be created because a file stands
  // where its parent should be. Both must report the same message with the system's error as the
  // single cause.
  const std::vector<Case> cases{
      {"root is a file", tmp.path() / "blocker"},
      {"parent is a file", tmp.path() / "blocker" / "root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resolved = resolve_data_root(fake_env({{"QUENARI_DATA_ROOT", c.root.string()}}), kAppId);
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().message(), "failed to create Quenari app data directory");
    ASSERT_EQ(resolved.error().causes().size(), 1u);
    EXPECT_TRUE(resolved.error().os_error().has_value());
  }
}

TEST(DataRoot, FailedMigrationNamesTheOlderFolderAndKeepsIt) {
  // A file stands where the data root must go, so the older folder cannot be
  // moved there, whoever runs the test.
  quenari::test::TempDir tmp;
  const fs::path parent = tmp.path() / "parent";
  fs::create_directories(parent / "Quenari" / "models");
  std::ofstream(parent / "root") << "a file";
  // POSIX accepts a path with a trailing slash only for a directory, so this one does not resolve
  // to the file. The expected error shows that the call still went on to the move.
  auto resolved = resolve_data_root(fake_env({{"QUENARI_DATA_ROOT", (parent / "root").string() + "/"}}), kAppId);
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error().message(), "failed to migrate Quenari data from " + (parent / "Quenari").string());
  EXPECT_TRUE(fs::is_directory(parent / "Quenari" / "models"));
  EXPECT_EQ(quenari::test::read_text(parent / "root"), "a file");
}
