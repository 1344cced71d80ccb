/*
 * Checks which files a save and the start-up clean-up delete from a folder holding the remains of
 * interrupted saves. Leftovers fills the folder with real temporary names and with near misses,
 * and the tests then compare the complete listing with an expected set. A file deleted by mistake
 * is therefore noticed as much as one left behind.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/history_store.hpp"
#include "app/launch_settings.hpp"
#include "app/setup.hpp"
#include "test_support.hpp"

using namespace quenari;
namespace fs = std::filesystem;

namespace {

/// What a save that was killed part way leaves beside its file, and what merely looks like it.
struct Leftovers {
  // A temporary name is a dot, the saved file's name, another dot and exactly six letters or
  // digits. The names in `not_ours` each break one part of that: five characters, a further
  // suffix, no leading dot, a hyphen, or a file the program does not save.
  std::set<std::string> ours_for_archive{".history-archive.json.Ab12Cd", ".history-archive.json.000000"};
  std::set<std::string> ours_for_settings{".launch-settings.json.x9Y8z7"};
  std::set<std::string> not_ours{".history-archive.json.Ab12C",   ".history-archive.json.Ab12Cd.bak",
                                 "history-archive.json.corrupt",  ".history-archive.json.Ab-2Cd",
                                 ".other.json.Ab12Cd",            "notes.txt"};

  void write(const fs::path& folder) const {
    for (const auto* names : {&ours_for_archive, &ours_for_settings, &not_ours}) {
      for (const auto& name : *names) quenari::test::write_text(folder / name, std::string(4096, 'x'));
    }
    // A folder with a temporary file's name is not a temporary file.
    fs::create_directories(folder / ".history-archive.json.Folder");
  }
};

// Folders are listed too, and the set makes the comparison independent of the order in which the
// directory is read.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::set<std::string> joined(std::initializer_list<const std::set<std::string>*> parts) {
  std::set<std::string> all;
  for (const auto* part : parts) all.insert(part->begin(), part->end());
  return all;
}

}  // namespace

TEST(InterruptedSaves, ASaveRemovesTheTemporaryFilesOfEarlierSavesOfItsFile) {
  quenari::test::TempDir tmp;
  const Leftovers leftovers;
  leftovers.write(tmp.path());

  ASSERT_TRUE(app::save_history_archive(tmp.path() / app::kHistoryArchiveFile, "[]").has_value());
  auto expected = joined({&leftovers.ours_for_settings, &leftovers.not_ours});
  expected.insert({app::kHistoryArchiveFile, ".history-archive.json.Folder"});
  EXPECT_EQ(names_in(tmp.path()), expected);

  // `expected` carries over from the first save, which had to leave the settings file's remains
  // alone. Only this second save may remove them.
  ASSERT_TRUE(app::write_launch_settings(tmp.path(), app::LaunchSettings{}).has_value());
  expected.erase(".launch-settings.json.x9Y8z7");
  expected.insert(app::kLaunchSettingsFile);
  EXPECT_EQ(names_in(tmp.path()), expected);
}

TEST(InterruptedSaves, StartUpRemovesTheTemporaryFilesOfEverySavedFile) {
  quenari::test::TempDir tmp;
  const Leftovers leftovers;
  leftovers.write(tmp.path());
  // Adds the remains of a third saved file, which Leftovers does not write, to show that start-up
  // covers more than the two files above.
  quenari::test::write_text(tmp.path() / ".dev-settings.json.Qw3rTy", "{");

  app::remove_interrupted_saves(tmp.path());
  auto expected = leftovers.not_ours;
  expected.insert(".history-archive.json.Folder");
  EXPECT_EQ(names_in(tmp.path()), expected);
}
