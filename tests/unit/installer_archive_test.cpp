// Unpacking runtime archives: the zip reader against a corpus of hostile
// archives made here, the format test, and the bsdtar route.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "installer/archive.hpp"
#include "installer/extraction.hpp"
#include "installer_support.hpp"
#include "task_support.hpp"
#include "zip_builder.hpp"

namespace quenari::installer {
namespace {

namespace fs = std::filesystem;
using test::ZipEntry;

TEST(RuntimeArchive, EntryNamesAreMadeSafeComponentByComponent) {
  struct Case {
    std::string name;
    std::optional<std::string> safe;
  } cases[] = {
      {"bin/tool", "bin/tool"},
      {"dir\\file.txt", "dir/file.txt"},
      {"a/../b.txt", "b.txt"},
      {"./a//b", "a/b"},
      {"a/../../b.txt", std::nullopt},
      {"../evil.txt", std::nullopt},
      {"..\\evil.txt", std::nullopt},
      {"/etc/x", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"C:/x", std::nullopt},
      {"c:x", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"ab:c/d", "ab:c/d"},
  };
  for (const auto& c : cases) {
    const auto safe = safe_relative_path(c.name);
    ASSERT_EQ(safe.has_value(), c.safe.has_value()) << c.name;
    if (safe) EXPECT_EQ(safe->generic_string(), *c.safe) << c.name;
  }
}

TEST(RuntimeArchive, ZipFilesAreToldByTheirFirstBytes) {
  test::TempDir dir;
  struct Case {
    std::string content;
    bool zip;
  } cases[] = {{"PK\x03\x04rest", true}, {"PKxx", true}, {"PK\x03", false}, {"", false}, {"\x1f\x8b\x08\x00", false}};
  for (const auto& c : cases) {
    test::write_text(dir.path() / "f", c.content);
    EXPECT_EQ(is_zip_file(dir.path() / "f"), c.zip) << c.content.size();
  }
  EXPECT_FALSE(is_zip_file(dir.path() / "missing"));
}

/// One hostile archive and what unpacking it must do.
struct HostileCase {
  const char* what;
  std::vector<ZipEntry> entries;
  std::string error;                    // "" when the unpack succeeds
  std::vector<std::string> written;     // files the stage then holds (relative)
};

TEST(RuntimeArchive, HostileArchivesNeverWriteOutsideTheStage) {
  const HostileCase cases[] = {
      {"zip-slip, absolute and drive names are skipped",
       {{"../evil.txt", "x"}, {"/tmp/quenari-abs.txt", "x"}, {"C:/evil.txt", "x"}, {"ok.txt", "fine"}},
       "",
       {"ok.txt"}},
      {"backslashes separate folders", {{"dir\\sub\\file.txt", "x"}, {"dir\\..\\top.txt", "y"}}, "", {"dir/sub/file.txt", "top.txt"}},
      {"a link out of the stage is written as a file and never followed",
       {{"link", "../../outside", 0120777}, {"link/escape.txt", "x"}},
       "failed to create directory",
       {"link"}},
      {"a link cycle cannot hang the unpack", {{"a", "b", 0120777}, {"b", "a", 0120777}, {"a/x", "x"}}, "failed to create directory", {"a", "b"}},
      {"a bad checksum fails the entry's file", {{"first.txt", "ok"}, {"data.bin", "payload", 0100644, 0, 0, true}}, "failed to extract file", {"first.txt", "data.bin"}},
      {"Deflate64 fails with the entry-read message", {{"big.bin", "raw", 0100644, 9}}, "failed to read entry 0 from archive", {}},
      {"an encrypted entry fails with the entry-read message", {{"secret.txt", "zz", 0100644, 0, 1}}, "failed to read entry 0 from archive", {}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path archive = dir.path() / "payload.zip";
    const fs::path stage = dir.path() / "deep" / "stage";
    fs::create_directories(stage);
    test::write_zip(archive, c.entries);
    const auto started = std::chrono::steady_clock::now();
    auto result = extract_zip_archive(archive, stage);
    EXPECT_LT(std::chrono::steady_clock::now() - started, test::kPatience) << c.what;
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.what << ": " << (result ? "" : result.error().report());
    } else {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_TRUE(result.error().message().starts_with(c.error)) << c.what << ": " << result.error().report();
    }
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      EXPECT_FALSE(e.is_symlink()) << c.what << ": " << e.path();
      if (e.is_regular_file() && e.path() != archive) {
        const auto rel = e.path().lexically_relative(stage);
        EXPECT_NE(*rel.begin(), "..") << c.what << ": wrote " << e.path();
        found.push_back(rel.generic_string());
      }
    }
    std::sort(found.begin(), found.end());
    auto expected = c.written;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << c.what;
  }
  EXPECT_FALSE(fs::exists("/tmp/quenari-abs.txt"));
}

TEST(RuntimeArchive, ExecutablesGetTheirRunBitAndLinksBecomeFiles) {
  test::TempDir dir;
  test::write_zip(dir.path() / "p.zip", {{"bin/", "", 040755}, {"bin/tool", "#!/bin/sh\n", 0100755},
                                         {"doc.txt", "text"}, {"bin/alias", "tool", 0120777}});
  ASSERT_TRUE(extract_zip_archive(dir.path() / "p.zip", dir.path() / "out"));
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "out/bin/tool").c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  ASSERT_EQ(::stat((dir.path() / "out/doc.txt").c_str(), &info), 0);
  EXPECT_FALSE(info.st_mode & S_IXUSR);
  EXPECT_FALSE(fs::is_symlink(dir.path() / "out/bin/alias"));
  EXPECT_EQ(test::read_text(dir.path() / "out/bin/alias"), "tool");
  // Unpacking again over the same stage overwrites in place.
  EXPECT_TRUE(extract_zip_archive(dir.path() / "p.zip", dir.path() / "out"));
}

TEST(RuntimeArchive, ArchivesThatCannotBeOpenedOrRead) {
  test::TempDir dir;
  test::write_text(dir.path() / "fake.zip", "PK but not a zip archive at all");
  auto damaged = extract_zip_archive(dir.path() / "fake.zip", dir.path() / "out");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(), "failed to read archive " + (dir.path() / "fake.zip").string());
  auto missing = extract_zip_archive(dir.path() / "none.zip", dir.path() / "out");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to open archive " + (dir.path() / "none.zip").string());
}

struct ExtractionFixture {
  test::TempDir dir;
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  std::vector<OrderedJson> events;
  std::mutex mutex;
  InstallerContext context;
  ExtractionFixture() {
    context.clock = clock;
    context.emit = [this](const std::string&, const OrderedJson& payload) {
      std::lock_guard lock(mutex);
      events.push_back(payload);
    };
  }
  Status run(const fs::path& archive, const fs::path& stage) {
    fs::create_directories(stage);
    return test::run_task(extract_runtime_payload(context, "native-cpu", 1000, archive, stage, 78.0f, 87.0f));
  }
};

TEST(RuntimeExtraction, ZipRouteReportsWithinItsWindowAndEndsWithInstalled) {
  ExtractionFixture fx;
  test::write_zip(fx.dir.path() / "p.zip", {{"a.txt", "a"}});
  ASSERT_TRUE(fx.run(fx.dir.path() / "p.zip", fx.dir.path() / "stage"));
  ASSERT_GE(fx.events.size(), 2u);
  EXPECT_EQ(fx.events.front()["progress"], 78.0);
  EXPECT_EQ(fx.events.back()["label"], "Installed native CPU runtime.");
  EXPECT_EQ(fx.events.back()["progress"], 87.0);
  for (std::size_t i = 0; i + 1 < fx.events.size(); ++i) {
    EXPECT_EQ(fx.events[i]["label"], "Extracting native CPU runtime...");
    EXPECT_GE(fx.events[i]["progress"].get<double>(), 78.0);
    EXPECT_LE(fx.events[i]["progress"].get<double>(), 87.0);
  }
  for (const auto& e : fx.events) EXPECT_EQ(e["phase"], "installing");
}

TEST(RuntimeExtraction, TarRouteKeepsNoLinkThatLeavesTheStageAndReportsTarFailures) {
  ExtractionFixture fx;
  const fs::path src = fx.dir.path() / "src";
  fs::create_directories(src / "bin");
  test::write_text(src / "bin/tool", "x");
  fs::create_symlink("tool", src / "bin/inside");
  fs::create_symlink("/etc/passwd", src / "bin/outside");
  const fs::path tarball = fx.dir.path() / "payload.zip";  // named like a zip, holds a tar stream
  ASSERT_EQ(std::system(("bsdtar -czf '" + tarball.string() + "' -C '" + src.string() + "' bin").c_str()), 0);
  auto result = fx.run(tarball, fx.dir.path() / "stage");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("runtime archive holds a link that leaves its folder: "));
  EXPECT_FALSE(fs::exists(fs::symlink_status(fx.dir.path() / "stage/bin/outside")));
  EXPECT_TRUE(fs::is_symlink(fx.dir.path() / "stage/bin/inside"));

  test::write_text(fx.dir.path() / "junk.bin", "not an archive of any kind");
  auto failed = fx.run(fx.dir.path() / "junk.bin", fx.dir.path() / "stage2");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().message().empty());
  EXPECT_NE(fx.events.back()["label"], "Installed native CPU runtime.");
}

TEST(RuntimeExtraction, EstimateAndTimeLimit) {
  EXPECT_FLOAT_EQ(expected_extraction_seconds(std::nullopt), 60.0f);
  EXPECT_FLOAT_EQ(expected_extraction_seconds(0), 60.0f);
  EXPECT_FLOAT_EQ(expected_extraction_seconds(471'859'200), 25.0f);
  EXPECT_NEAR(expected_extraction_seconds(1'073'741'824), 56.9f, 0.1f);
  EXPECT_FLOAT_EQ(expected_extraction_seconds(4'529'848'320), 240.0f);
  EXPECT_FLOAT_EQ(extraction_percent(78, 96, 12.5f, 25), 87.0f);
  EXPECT_FLOAT_EQ(extraction_percent(78, 96, 30, 25), 78 + 18 * 0.96f);

  ExtractionFixture fx;
  test::FakePrograms programs(fx.dir.path() / "fakebin");
  programs.add("slow-tar", "exec sleep 300\n");  // far beyond the bound below
  fx.context.tar_program = "slow-tar";
  auto now = std::chrono::steady_clock::now();
  fx.context.monotonic = [&now] { return now; };
  fx.clock->on_sleep = [&now](std::chrono::nanoseconds) { now += std::chrono::minutes(31); };
  test::write_text(fx.dir.path() / "t.tar", "tar");
  const auto started = std::chrono::steady_clock::now();
  auto result = fx.run(fx.dir.path() / "t.tar", fx.dir.path() / "stage");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "runtime extraction timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, test::kPatience);
}

}  // namespace
}  // namespace quenari::installer
