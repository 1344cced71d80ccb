/*
 * Checks the JSON record of the selected native runtime: its exact text, how it is replaced on
 * disk, and which records the reader accepts. The writer is given the native root itself, while
 * the reader gets a function returning the data folder and looks in runtime/native below it.
 * Because the reader wants the named executables to exist inside that root, `NativeRoot` creates
 * them before a test starts. The fake clock records requested pauses, which shows whether a rename
 * had to be retried.
 */
#include <gtest/gtest.h>

#include "installer/native_record.hpp"
#include "installer_support.hpp"

using namespace quenari;
using namespace quenari::installer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Filled by position, so the order must follow the struct: version, backend, variant, three
// executables, archive hash. The paths are relative to the native root and match the files
// `NativeRoot` creates.
NativeRuntimeConfig cuda_record() {
  return NativeRuntimeConfig{"2.1.0",
                             "cuda",
                             std::nullopt,
                             "packages/abcdef012345/bin/rarizada_cli",
                             "packages/abcdef012345/bin/rarizada_server",
                             "packages/abcdef012345/bin/whisper-cli",
                             std::string(64, 'f')};
}

/// A data root whose native runtime root holds the three executables of `cuda_record`.
struct NativeRoot {
  // The next members are initialised from this one in declaration order, so it has to stay first.
  test::TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path root = data / "runtime" / "native";
  // Captures `this`, so a copy of the struct would hold a function that still points at the
  // original object.
  DataRootFn data_root = [this]() -> Result<fs::path> { return data; };

  NativeRoot() {
    for (const char* name : {"rarizada_cli", "rarizada_server", "whisper-cli"}) {
      fs::create_directories(root / "packages/abcdef012345/bin");
      test::write_text(root / "packages/abcdef012345/bin" / name, "#!/bin/sh\n");
    }
  }
  // Bypasses `write_runtime_config`, so a test can place any text, including invalid records.
  void write(const std::string& text) const { test::write_text(root / "runtime.json", text); }
};

// Lists regular files and leaves out folders, so `packages` does not appear. Sorting is needed
// because directory iteration has no defined order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(NativeRuntimeRecord, WritesTheExactLayout) {
  NativeRuntimeConfig record = cuda_record();
  record.server_executable.reset();
  record.whisper_executable = "pkg/a \"b\"\\c\td\x01\xC3\xA9";
  // Compares the whole text, so key order, two-space indent, null for absent values and the
  // missing final newline are all fixed.
  EXPECT_EQ(serialize_runtime_config(record),
            "{\n"
            "  \"version\": \"2.1.0\",\n"
            "  \"backend\": \"cuda\",\n"
            "  \"variant\": null,\n"
            "  \"executable\": \"packages/abcdef012345/bin/rarizada_cli\",\n"
            "  \"serverExecutable\": null,\n"
            "  \"whisperExecutable\": \"pkg/a \\\"b\\\"\\\\c\\td\\u0001\xC3\xA9\",\n"
            "  \"archiveSha256\": \"" +
                std::string(64, 'f') +
                "\"\n"
                "}");
}

TEST(NativeRuntimeRecord, WriteThenReadKeepsThePreviousRecordUntilTheNewIsInPlace) {
  NativeRoot native;
  test::FakeClock clock;
  const fs::path& root = native.root;

  // First installation: no record, no backup; an old backup stays untouched.
  test::write_text(root / "runtime.json.previous", "old backup");
  // With no runtime.json there is nothing to move aside, so the backup name is not touched.
  ASSERT_TRUE(write_runtime_config(root, cuda_record(), clock).has_value());
  EXPECT_EQ(test::read_text(root / "runtime.json"), serialize_runtime_config(cuda_record()));
  EXPECT_EQ(test::read_text(root / "runtime.json.previous"), "old backup");
  EXPECT_EQ(read_runtime_config(native.data_root), cuda_record());

  // Reinstallation: afterwards only runtime.json remains.
  NativeRuntimeConfig hip = cuda_record();
  hip.backend = "hip";
  hip.variant = "rocm-rdna2";
  ASSERT_TRUE(write_runtime_config(root, hip, clock).has_value());
  // The stale backup from the first step is gone as well, and no temporary runtime.json.new is
  // left.
  EXPECT_EQ(names_in(root), std::vector<std::string>{"runtime.json"});
  EXPECT_EQ(read_runtime_config(native.data_root), hip);
  // Renames that succeed at once ask for no pause, over both writes so far.
  EXPECT_TRUE(clock.pauses().empty());

  // The folder is created with its parents.
  test::TempDir elsewhere;
  const fs::path fresh_root = elsewhere.path() / "data" / "runtime" / "native";
  // No executables exist under this root: the writer does not check for them, whereas the reader
  // would refuse the record.
  ASSERT_TRUE(write_runtime_config(fresh_root, cuda_record(), clock).has_value());
  EXPECT_EQ(names_in(fresh_root), std::vector<std::string>{"runtime.json"});
}

TEST(NativeRuntimeRecord, ReaderAcceptsOnlyValidRecords) {
  const std::string sha = std::string(64, 'f');
  const std::string exe = R"("packages/abcdef012345/bin/rarizada_cli")";
  // `rest` follows the last value, so it must begin with a comma. Optional keys are left out
  // unless a case adds them.
  auto object = [&](const std::string& backend, const std::string& rest = "") {
    return R"({"version": "1", "backend": ")" + backend + R"(", "executable": )" + exe + R"(, "archiveSha256": ")" +
           sha + "\"" + rest + "}";
  };
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
  };
  NativeRoot native;
  fs::create_directories(native.data / "runtime" / "native-other");
  // These targets outside the root really exist, so their refusal comes from their location and
  // not from a missing file.
  test::write_text(native.data / "runtime" / "native-other" / "cli", "x");
  test::write_text(native.data / "outside", "x");
  fs::create_symlink(native.data / "outside", native.root / "link-out");
  const std::string inside_absolute = (native.root / "packages/abcdef012345/bin/rarizada_cli").string();

  // In the version null case, offset 12 is the opening quote of the version value, and the three
  // characters replaced are the quoted 1. The path cases show that the resolved location counts:
  // leaving and re-entering the root is fine, while a link leading out is not. A plain text prefix
  // check would wrongly admit the sibling folder native-other. A hash of "x" is accepted, so its
  // form is not checked. Unlike a manifest, a record may not start with a byte order mark.
  const std::vector<Case> cases{
      {"the written layout", serialize_runtime_config(cuda_record()), true},
      {"backend vulkan", object("vulkan"), true},
      {"backend in capitals", object("CUDA"), false},
      {"the variant word in place of hip", object("rocm"), false},
      {"optional keys missing", object("cpu"), true},
      {"serverExecutable null", object("cpu", R"(, "serverExecutable": null, "variant": null)"), true},
      {"an unknown key", object("cpu", R"(, "notes": {"a": [1, 2]})"), true},
      {"a key twice", object("cpu", R"(, "backend": "cpu")"), false},
      {"archiveSha256 missing", R"({"version": "1", "backend": "cpu", "executable": )" + exe + "}", false},
      {"version null", object("cpu", "").replace(12, 3, "null"), false},
      {"variant of the wrong type", object("hip", R"(, "variant": 5)"), false},
      {"array of the seven values", R"(["1", "hip", "rocm", )" + exe + R"(, null, null, ")" + sha + "\"]", true},
      {"array with six values", R"(["1", "hip", "rocm", )" + exe + R"(, null, null])", false},
      {"byte order mark", "\xEF\xBB\xBF" + object("cpu"), false},
      {"white space around", " \r\n\t" + object("cpu") + "\n\t ", true},
      {"text after the object", object("cpu") + " x", false},
      {"out with .. and back in",
       R"({"version": "1", "backend": "cpu", "executable": "../native/packages/abcdef012345/bin/rarizada_cli", "archiveSha256": "x"})",
       true},
      {"backslash separators", R"({"version": "1", "backend": "cpu", "executable": "packages\\abcdef012345\\bin\\rarizada_cli", "archiveSha256": "x"})",
       true},
      {"above the root", R"({"version": "1", "backend": "cpu", "executable": "../../outside", "archiveSha256": "x"})", false},
      {"a sibling folder whose name begins with native",
       R"({"version": "1", "backend": "cpu", "executable": "../native-other/cli", "archiveSha256": "x"})", false},
      {"a link that points outside", R"({"version": "1", "backend": "cpu", "executable": "link-out", "archiveSha256": "x"})",
       false},
      {"an absolute path inside the root",
       R"({"version": "1", "backend": "cpu", "executable": ")" + inside_absolute + R"(", "archiveSha256": "x"})", true},
      {"an empty executable names the root", R"({"version": "1", "backend": "cpu", "executable": "", "archiveSha256": "x"})",
       false},
      {"an executable that is a folder", R"({"version": "1", "backend": "cpu", "executable": "packages", "archiveSha256": "x"})",
       false},
      {"a whisperExecutable whose file is missing", object("cpu", R"(, "whisperExecutable": "packages/none")"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Overwrites the record of the previous case; the executables and the link stay in place for
    // all cases.
    native.write(c.text);
    EXPECT_EQ(read_runtime_config(native.data_root).has_value(), c.accepted);
  }
  fs::remove(native.root / "runtime.json");
  // A missing record and a failing data root both read as no record.
  EXPECT_FALSE(read_runtime_config(native.data_root).has_value());
  EXPECT_FALSE(read_runtime_config([]() -> Result<fs::path> { return fail("no data root"); }).has_value());
}

TEST(NativeRuntimeRecord, RenameRetriesEightTimesWithGrowingPauses) {
  test::TempDir dir;
  test::FakeClock clock;
  // The source does not exist, so no attempt can succeed and the full series of pauses is used up.
  auto renamed = rename_with_retry(dir.path() / "missing", dir.path() / "target", clock);
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(renamed.error().os_error(), ENOENT);
  // Pause n lasts n * 75 ms, from 75 up to 600, which adds up to 2.7 seconds before the error is
  // returned.
  EXPECT_EQ(clock.pauses(), (std::vector<std::chrono::milliseconds>{75ms, 150ms, 225ms, 300ms, 375ms, 450ms, 525ms, 600ms}));
}

TEST(NativeRuntimeRecord, WriteFailuresNameTheirPathsAndKeepTheOldRecord) {
  test::FakeClock clock;
  {
    test::TempDir dir;
    // A plain file in the middle of the path makes it impossible to create the folder below it,
    // which the system reports as ENOTDIR.
    test::write_text(dir.path() / "runtime", "a file where a folder belongs");
    const fs::path root = dir.path() / "runtime" / "native";
    auto written = write_runtime_config(root, cuda_record(), clock);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message(), "failed to create native runtime root\nDirectory: " + root.string());
    EXPECT_EQ(written.error().os_error(), ENOTDIR);
  }
  {
    // The old record cannot be moved aside: a folder holds the backup's name.
    NativeRoot native;
    const std::string old_text = serialize_runtime_config(cuda_record());
    native.write(old_text);
    // The subfolder makes the blocking folder non-empty, so it can neither be replaced by a file
    // nor removed by a simple delete.
    fs::create_directories(native.root / "runtime.json.previous" / "keep");
    NativeRuntimeConfig next = cuda_record();
    next.version = "3.0.0";
    auto written = write_runtime_config(native.root, next, clock);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message(), "failed to preserve previous native runtime selection\nSource file: " +
                                             (native.root / "runtime.json").string() + "\nDestination file: " +
                                             (native.root / "runtime.json.previous").string());
    // Requires some system error code without naming which one.
    EXPECT_TRUE(written.error().os_error().has_value());
    // The failed move leaves the active record as it was, so the earlier selection remains in
    // force.
    EXPECT_EQ(test::read_text(native.root / "runtime.json"), old_text);
    // The new record is written in full under a temporary name before the old one is moved, and it
    // stays there after the failure.
    EXPECT_EQ(test::read_text(native.root / "runtime.json.new"), serialize_runtime_config(next));
    // All eight come from moving the old record aside. The clock is shared with the block above,
    // which failed before any rename and added none.
    EXPECT_EQ(clock.pauses().size(), 8u);
  }
}
