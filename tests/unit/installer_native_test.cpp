// Native packages: the device listing, the AMD build check, the search for
// the package's programs, activation and pruning, and the probe run.

#include <gtest/gtest.h>

#include "installer/native_package.hpp"
#include "installer/native_record.hpp"
#include "installer_support.hpp"
#include "task_support.hpp"

namespace quenari::installer {
namespace {

namespace fs = std::filesystem;

// A flag is set only by a line that begins with the exact prefix: an indented `CUDA:` and a
// lower-case `cuda:` both count for nothing. Line endings may be `\n`, `\r\n` or absent at the end
// of the text, and one listing can set several flags, as the second row does for CUDA and CPU.
// `HIP:` and `ROCm:` lead to the same flag.
TEST(NativeDeviceListing, LinesArePrefixedExactly) {
  struct Case {
    std::string out;
    bool cpu, cuda, hip;
  } cases[] = {
      {"CPU: AMD EPYC (8 threads)\n", true, false, false},
      {"CUDA: 0 RTX\r\nCPU: x\r\n", true, true, false},
      {"  CUDA: indented\n", false, false, false},
      {"cuda: lower case\n", false, false, false},
      {"HIP: gfx1100", false, false, true},
      {"ROCm: gfx1030\n", false, false, true},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device_list_has_cpu(c.out), c.cpu) << c.out;
    EXPECT_EQ(device_list_has_cuda(c.out), c.cuda) << c.out;
    EXPECT_EQ(device_list_has_hip(c.out), c.hip) << c.out;
  }
}

// An empty `error` means that the variant is accepted. GPU names are compared without regard to
// case, so `GFX1030` suits `rocm-rdna2`, while the variant word itself must match exactly and
// `ROCm` is refused. A mix of generations is refused for both variants, on one line or spread over
// two. The quoted listing comes back trimmed and in lower case: ` HIP: gfx1032 \n` is reported as
// `hip: gfx1032`.
TEST(NativeDeviceListing, AmdVariantMustSuitTheListedGpus) {
  struct Case {
    std::string variant, listing, error;
  } cases[] = {
      {"rocm", "HIP: gfx1100\n", ""},
      {"rocm-rdna2", "HIP: GFX1030\n", ""},
      {"rocm", "HIP: gfx1030 gfx1100", "Multiple AMD GPU generations were detected. Select the intended GPU before installing a ROCm runtime."},
      {"rocm-rdna2", "HIP: gfx1030\nHIP: gfx1201", "Multiple AMD GPU generations were detected. Select the intended GPU before installing a ROCm runtime."},
      {"rocm", " HIP: gfx1032 \n", "The standard AMD ROCm runtime requires a supported gfx11xx or gfx12xx GPU. Detected: hip: gfx1032"},
      {"rocm-rdna2", "HIP: gfx1032", "The AMD RX 6000 runtime requires a gfx1030 GPU (RX 6800/6900/6950). Detected: hip: gfx1032"},
      {"rocm", "HIP: gfx1030", "This RX 6000 GPU needs the separate AMD RX 6000 runtime. Select that runtime instead."},
      {"ROCm", "HIP: gfx1100", "Unknown AMD ROCm runtime variant."},
  };
  for (const auto& c : cases) {
    auto result = validate_rocm_variant(c.variant, c.listing);
    // Success is mapped to an empty text, so one comparison covers accepted and refused rows
    // alike.
    EXPECT_EQ(result ? "" : result.error().message(), c.error) << c.variant << " / " << c.listing;
  }
}

// The search ignores letter case in file names but answers with the path as it is spelled on disk.
// A folder whose name matches is no answer in itself, only a place to look further.
TEST(NativePackageSearch, OrderCaseAndLinksThatLoopOrLeave) {
  test::TempDir dir;
  const fs::path root = dir.path() / "stage";
  fs::create_directories(root / "one" / "whisper-cli");  // a folder of that name is searched into
  fs::create_directories(root / "two");
  test::write_text(root / "one" / "whisper-cli" / "WHISPER-CLI", "inner");
  test::write_text(root / "RARIZADA_CLI", "top");
  fs::create_directory_symlink("..", root / "two" / "loop");       // a cycle
  // On common Unix systems this folder holds `env`, which is why that name is looked for below: a
  // search that followed the link would find it.
  fs::create_directory_symlink("/usr/bin", root / "two" / "out");  // leaves the tree
  fs::create_symlink("/bin/sh", root / "two" / "rarizada_server");

  EXPECT_EQ(find_file_recursive(root, "rarizada_cli"), root / "RARIZADA_CLI");
  EXPECT_EQ(find_file_recursive(root, "whisper-cli"), root / "one" / "whisper-cli" / "WHISPER-CLI");
  EXPECT_EQ(find_file_recursive(root, "rarizada_server"), std::nullopt);  // a link is never answered
  EXPECT_EQ(find_file_recursive(root, "env"), std::nullopt);              // nor followed out of the tree
  // A root that does not exist gives an empty answer instead of an exception.
  EXPECT_EQ(find_file_recursive(dir.path() / "missing", "x"), std::nullopt);
}

TEST(NativePackageActivation, ExistingDestinationCopyFallbackAndPruning) {
  test::TempDir dir;
  auto clock = std::make_shared<test::FakeClock>();
  const fs::path packages = dir.path() / "packages";
  // `cpu-old` has two uses: first as the destination that is already taken, later as the outdated
  // package that pruning has to remove.
  fs::create_directories(packages / "cpu-old");
  fs::create_directories(dir.path() / "stage" / "bin");
  test::write_text(dir.path() / "stage" / "bin" / "tool", "x");

  // The refusal must leave the stage untouched, because the next activation uses the same stage.
  auto refused = activate_native_package(dir.path() / "stage", packages / "cpu-old", *clock);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().ends_with("The destination already exists; the existing package was kept."));

  ASSERT_TRUE(activate_native_package(dir.path() / "stage", packages / "cpu-new", *clock));
  EXPECT_FALSE(fs::exists(dir.path() / "stage"));
  test::write_text(packages / "loose-file", "kept");
  // The link is created before its target exists. The target then gets a folder of its own, so
  // that a prune which followed the link would be noticed.
  fs::create_directory_symlink(dir.path() / "elsewhere", packages / "link");
  fs::create_directories(dir.path() / "elsewhere" / "inside");
  prune_native_packages(packages, packages / "cpu-new");
  EXPECT_TRUE(fs::exists(packages / "cpu-new" / "bin" / "tool"));
  EXPECT_FALSE(fs::exists(packages / "cpu-old"));
  EXPECT_TRUE(fs::exists(packages / "loose-file"));
  // `symlink_status` looks at the link itself. A plain `exists` follows it and would also answer
  // false if the link had stayed and only its target had been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(packages / "link")));
  EXPECT_TRUE(fs::exists(dir.path() / "elsewhere" / "inside"));  // a link's target is never entered

  // The copy is called directly here. The link lies one folder down, so the refusal has to come
  // from the walk through the tree, and the message names the path in the source, not in the copy.
  fs::create_directories(dir.path() / "linked" / "a");
  fs::create_symlink("/etc/passwd", dir.path() / "linked" / "a" / "passwd");
  auto copied = copy_package_tree(dir.path() / "linked", dir.path() / "copy", *clock);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message(),
            "Native package contains a linked or unsupported file: " + (dir.path() / "linked" / "a" / "passwd").string());
}

/// A stage with the three programs; the probe prints what the test asks.
struct NativeFixture {
  test::TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path stage = dir.path() / "stage";
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  InstallerContext context;

  explicit NativeFixture(const std::string& probe) {
    // The callback captures `this` and reads `data` when it is called, so a test may point `data`
    // elsewhere after construction. It also means that the fixture must stay at its address: a
    // copy would still refer to the first object.
    context.data_root = [this]() -> Result<fs::path> { return data; };
    context.clock = clock;
    // The upper-case name checks that the programs are found regardless of case; the install
    // record is expected to keep this spelling.
    test::write_program(stage / "bin" / "RARIZADA_CLI", probe);
    test::write_program(stage / "bin" / "rarizada_server", "exit 0\n");
    test::write_program(stage / "tools" / "whisper-cli", "exit 0\n");
  }
  // The default digest mixes upper and lower case on purpose: the package folder takes its first
  // twelve characters as given, while the record stores the whole of it in lower case.
  Status install(const std::string& variant = "cpu", const std::string& sha = "ABCDEF0123456789abcdef") {
    return test::run_task(install_native_package(context, stage, variant, sha, "2.0.0"));
  }
};

// The probe passes only with exit code 0 and a `CPU:` line on standard output. Otherwise the error
// ends with what the program wrote to standard error, even when the right line stood on standard
// output, as in the third row. A silent program leaves that end blank, so the expected text keeps
// its trailing space.
TEST(NativePackageInstall, ProbeJudgementAndRecord) {
  struct Case {
    const char* what;
    std::string probe;
    std::string error;
  } cases[] = {
      {"device line on standard output", "echo 'CPU: test cpu'\n", ""},
      {"device line only on standard error", "echo 'CPU: test cpu' >&2\n",
       "The native CPU runtime could not detect a compatible device. CPU: test cpu"},
      {"right line, exit code 1", "echo 'CPU: x'; echo 'driver failed' >&2; exit 1\n",
       "The native CPU runtime could not detect a compatible device. driver failed"},
      {"nothing at all", "exit 0\n", "The native CPU runtime could not detect a compatible device. "},
  };
  for (const auto& c : cases) {
    NativeFixture fx(c.probe);
    auto result = fx.install();
    EXPECT_EQ(result ? "" : result.error().message(), c.error) << c.what;
    const fs::path record = fx.data / "runtime" / "native" / "runtime.json";
    // The record appears only after an accepted probe, so a refused package never becomes the
    // configured runtime.
    EXPECT_EQ(fs::exists(record), c.error.empty()) << c.what;
    EXPECT_EQ(fs::exists(fx.stage), !c.error.empty()) << c.what;  // a refused stage stays where it was
  }
  NativeFixture fx("echo 'CPU: test cpu'\n");
  ASSERT_TRUE(fx.install());
  const auto config = read_runtime_config(fx.context.data_root);
  ASSERT_TRUE(config.has_value());
  // Program paths are stored relative to `runtime/native`, not as absolute paths. The folder name
  // is the variant, a hyphen and the first twelve characters of the digest, here
  // `cpu-ABCDEF012345`.
  EXPECT_EQ(config->executable, "packages/cpu-ABCDEF012345/bin/RARIZADA_CLI");
  EXPECT_EQ(config->whisper_executable, "packages/cpu-ABCDEF012345/tools/whisper-cli");
  EXPECT_EQ(config->archive_sha256, "abcdef0123456789abcdef");
  EXPECT_EQ(config->variant, std::nullopt);

  // The same archive again: a second folder by a time suffix, the first pruned.
  NativeFixture again("echo 'CPU: test cpu'\n");
  // Only the data root is shared with the first fixture. The stage still comes from the second
  // one, since the first stage was used up by its install.
  again.data = fx.data;
  ASSERT_TRUE(again.install());
  std::vector<std::string> folders;
  for (const auto& e : fs::directory_iterator(fx.data / "runtime" / "native" / "packages")) folders.push_back(e.path().filename());
  // This is an assertion that stops the test, because the next line reads the first element.
  ASSERT_EQ(folders.size(), 1u);
  // The hyphen at the end matters: the first install's folder is named exactly `cpu-ABCDEF012345`
  // and would not match.
  EXPECT_TRUE(folders[0].starts_with("cpu-ABCDEF012345-"));
}

TEST(NativePackageInstall, MissingProgramsAndMarkers) {
  // One fixture serves several refusals in turn, since a refused install leaves the stage where it
  // can be completed and tried again.
  NativeFixture fx("echo 'HIP: gfx1100'\n");
  fs::remove(fx.stage / "tools" / "whisper-cli");
  EXPECT_EQ(fx.install().error().message(), "native runtime payload is missing whisper-cli");
  test::write_program(fx.stage / "tools" / "whisper-cli", "exit 0\n");
  // The marker is put in a folder of its own, away from the programs, so it must be found by
  // searching the stage.
  fs::create_directories(fx.stage / "deep");
  test::write_text(fx.stage / "deep" / "quenari-rocm-gfx1030-rocblas-v1.txt", "");
  EXPECT_EQ(fx.install("rocm").error().message(),
            "The standard AMD package contains an RX 6000 build. Select the matching package instead.");
  // The listed GPU suits this variant and all three programs are present, so the absent marker is
  // the only ground for refusal.
  NativeFixture rdna2("echo 'HIP: gfx1030'\n");
  EXPECT_EQ(rdna2.install("rocm-rdna2").error().message(),
            "The AMD RX 6000 package is missing its verified gfx1030 build marker.");
}

TEST(NativeRuntimeRecord, AReplacedRecordIsNeverMissing) {
  test::TempDir dir;
  auto clock = std::make_shared<test::FakeClock>();
  const fs::path root = dir.path() / "runtime" / "native";
  test::write_program(root / "packages" / "a" / "cli", "");
  NativeRuntimeConfig config{"1", "cpu", std::nullopt, "packages/a/cli", std::nullopt, std::nullopt, "aa"};
  ASSERT_TRUE(write_runtime_config(root, config, *clock));
  config.version = "2";
  ASSERT_TRUE(write_runtime_config(root, config, *clock));
  // The second write replaced an existing record; the copy set aside for the swap must be gone
  // once it succeeds.
  EXPECT_FALSE(fs::exists(root / "runtime.json.previous"));
  // What an earlier build left when it stopped between its two renames.
  fs::rename(root / "runtime.json", root / "runtime.json.previous");
  // The reader is given the data root and finds `runtime/native` below it, whereas the writer
  // above takes that folder directly.
  DataRootFn data_root = [&dir]() -> Result<fs::path> { return dir.path(); };
  const auto recovered = read_runtime_config(data_root);
  ASSERT_TRUE(recovered.has_value());
  // Version 2 can only come from the `.previous` file, as no `runtime.json` was there when the
  // read began.
  EXPECT_EQ(recovered->version, "2");
}

}  // namespace
}  // namespace quenari::installer
