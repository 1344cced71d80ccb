/*
 * Checks how the history archive is saved and loaded as JSON array text, using real files in
 * temporary directories. Saves must keep accepted text exactly and refuse other payloads, leaving
 * the stored file alone. Loads turn a missing or damaged archive into "[]", moving the damaged
 * file aside first, but report read failures as errors and leave the file in place. The tests
 * share no files, as each makes its own directory.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "app/history_store.hpp"
#include "core/json.hpp"
#include "test_support.hpp"

using namespace quenari::app;
namespace fs = std::filesystem;

TEST(HistoryArchive, SavesTextByteForByteAndLoadsItBack) {
  quenari::test::TempDir tmp;
  const fs::path archive = tmp.path() / kHistoryArchiveFile;
  // The odd spacing, newlines and two-byte UTF-8 character would be changed or lost if saving
  // parsed and re-serialized the text. All four go to the same path, so each later save must also
  // fully replace the one before.
  const std::vector<std::string> accepted{
      "[]",
      "[1, 2, 3]",
      "[\n  {\"id\": \"a\", \"kind\": \"speech\"}\n]",
      "  [\"caf\xC3\xA9\"]  \n",
  };
  for (const auto& text : accepted) {
    ASSERT_TRUE(save_history_archive(archive, text).has_value()) << text;
    auto loaded = load_history_archive(archive);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, text);
  }
  EXPECT_FALSE(fs::exists(free_corrupt_path(archive).parent_path() / "history-archive.json.corrupt"));
}

TEST(HistoryArchive, RefusesPayloadsThatAreNotAnArray) {
  quenari::test::TempDir tmp;
  const fs::path archive = tmp.path() / kHistoryArchiveFile;
  ASSERT_TRUE(save_history_archive(archive, "[\"kept\"]").has_value());
  // The payload must be one whole array: trailing text as in "[1] x", empty input, an unclosed
  // array and a leading byte order mark are all refused.
  for (const std::string bad : {"{}", "[1] x", "", "[1,", "\"text\"", "\xEF\xBB\xBF[]"}) {
    auto saved = save_history_archive(archive, bad);
    ASSERT_FALSE(saved.has_value()) << bad;
    EXPECT_TRUE(saved.error().message().starts_with("invalid history archive payload: ")) << saved.error().message();
  }
  // Six refused saves later, the first text is still there, so a refusal must come before the
  // archive is touched.
  EXPECT_EQ(*load_history_archive(archive), "[\"kept\"]");
  EXPECT_EQ(save_history_archive(archive, "{}").error().message(),
            "invalid history archive payload: invalid type: map, expected a sequence");
}

TEST(HistoryArchive, MissingAndDamagedArchives) {
  quenari::test::TempDir tmp;
  const fs::path archive = tmp.path() / kHistoryArchiveFile;
  EXPECT_EQ(*load_history_archive(archive), "[]");
  EXPECT_FALSE(fs::exists(archive));

  // Each damaged archive is set aside without replacing an earlier one.
  quenari::test::write_text(archive, "{\"not\": \"an array\"}");
  EXPECT_EQ(*load_history_archive(archive), "[]");
  EXPECT_FALSE(fs::exists(archive));
  quenari::test::write_text(archive, "[{\"truncated\":");
  EXPECT_EQ(*load_history_archive(archive), "[]");
  EXPECT_EQ(quenari::test::read_text(tmp.path() / "history-archive.json.corrupt"), "{\"not\": \"an array\"}");
  EXPECT_EQ(quenari::test::read_text(tmp.path() / "history-archive.2.json.corrupt"), "[{\"truncated\":");
  // The second damaged file was moved away too, so this load finds no archive and returns the
  // empty array again.
  EXPECT_EQ(*load_history_archive(archive), "[]");

  // Bytes that are not UTF-8 are a read failure, and the file keeps its name.
  quenari::test::write_text(archive, "[\"\xFF\"]");
  auto loaded = load_history_archive(archive);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "stream did not contain valid UTF-8");
  EXPECT_TRUE(fs::exists(archive));
}

TEST(HistoryArchive, ConcurrentSavesLeaveOneWholeArchive) {
  quenari::test::TempDir tmp;
  const fs::path archive = tmp.path() / kHistoryArchiveFile;
  // Two large, different archives saved at the same time, with loads in between.
  auto make = [](char tag) {
    quenari::Json entries = quenari::Json::array();
    // The two texts have the same length and differ only in the id prefix, such as "a0" against
    // "b0", so a mix of both can be told only by comparing content.
    for (int i = 0; i < 5000; ++i) entries.push_back({{"id", std::string(1, tag) + std::to_string(i)}, {"n", i}});
    return entries.dump();
  };
  const std::string a = make('a'), b = make('b');
  std::vector<std::thread> threads;
  std::atomic<int> bad_loads{0};
  for (int round = 0; round < 10; ++round) {
    // A failed ASSERT returns only from this lambda, so the other threads still run and get
    // joined.
    threads.emplace_back([&] { ASSERT_TRUE(save_history_archive(archive, a).has_value()); });
    threads.emplace_back([&] { ASSERT_TRUE(save_history_archive(archive, b).has_value()); });
    threads.emplace_back([&] {
      auto loaded = load_history_archive(archive);
      // "[]" is a valid result here because a load may run before the first save has finished.
      if (!loaded || (*loaded != a && *loaded != b && *loaded != "[]")) ++bad_loads;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad_loads.load(), 0);
  const std::string final_text = *load_history_archive(archive);
  // Thread order is not fixed, so either text may win, but it must be complete.
  EXPECT_TRUE(final_text == a || final_text == b);
  // No temporary or damaged files are left behind.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(tmp.path())) {
    ++files;
    EXPECT_EQ(entry.path().filename(), kHistoryArchiveFile);
  }
  EXPECT_EQ(files, 1u);
}

TEST(HistoryArchive, ReadFailuresRejectWithTheSystemMessageAndLeaveTheFile) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& archive)> make;
    std::string message;
  };
  const std::vector<Case> cases{
      {"a folder in the archive's place", [](const fs::path& archive) { fs::create_directories(archive / "inside"); },
       "Is a directory (os error 21)"},
      // Reading this file fails with an I/O error at its first byte.
      {"an I/O error while reading", [](const fs::path& archive) { fs::create_symlink("/proc/self/mem", archive); },
       "Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case keeps the folder or link made by one from affecting the next.
    quenari::test::TempDir tmp;
    const fs::path archive = tmp.path() / kHistoryArchiveFile;
    c.make(archive);
    auto loaded = load_history_archive(archive);
    ASSERT_FALSE(loaded.has_value()) << *loaded;
    EXPECT_EQ(loaded.error().message(), c.message);
    // symlink_status looks at the entry itself, so the link case checks that the link remains, not
    // its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(archive)));
    // A read failure says nothing about the content, so the entry must not be set aside as
    // damaged.
    EXPECT_FALSE(fs::exists(free_corrupt_path(archive).parent_path() / "history-archive.json.corrupt"));
  }
}
