/*
 * Checks how the installer finds out what a machine has and which runtime it should recommend,
 * from the smallest part to the whole. Adapter names are matched first, then the probes run
 * against fake shell programs, then the rules are fed findings filled in by hand, and last a
 * complete scan is compared as JSON. A scan test builds its fixture, puts files, programs and a
 * manifest address in place, and then scans, because the scan reads them at that moment. Fake
 * clocks record the retry pauses.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>

#include "core/text.hpp"

#include "installer/failure_log.hpp"
#include "installer/gpu_detection.hpp"
#include "installer/native_record.hpp"
#include "installer/python_profiles.hpp"
#include "installer/runtime_status.hpp"
#include "installer/state_words.hpp"
#include "installer_support.hpp"
#include "task_support.hpp"

using namespace quenari;
using namespace quenari::installer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// 64 characters is the length of a SHA-256 digest in hex. The two constants differ in letter case
// alone, for the checks that a digest matches whichever case it is written in.
const std::string kSha(64, 'a');
const std::string kUpperSha(64, 'A');

// The default of 20,000,000 bytes lies above the 10 MiB floor tested for the RX 6000 package, so a
// case about that floor has to pass its own size.
RuntimePayload payload(std::string sha, std::optional<std::uint64_t> bytes = 20'000'000,
                       std::optional<std::string> version = std::nullopt) {
  return RuntimePayload{"https://cdn.example/p.zip", std::move(sha), bytes, std::move(version)};
}

// The parameters are not in field order: `rdna2` comes first here and goes last into the manifest,
// and `rocm` stands before `cuda`. Those two share a type, so swapping them would compile and
// quietly exchange the packages.
RuntimeManifest manifest(std::optional<RuntimePayload> rdna2 = std::nullopt, RuntimePayload rocm = payload(kSha, 20'000'000, "rocm-2"),
                         RuntimePayload cuda = payload(kSha, 900, "cuda-2")) {
  return RuntimeManifest{{payload(kSha), payload(kSha)}, {payload(kSha, 800, "cpu-2"), std::move(cuda), std::move(rocm), std::move(rdna2)}};
}

// The default digest equals the one the packages of manifest() carry, so a record counts as up to
// date unless a case passes another digest.
NativeRuntimeConfig record(std::string backend, std::optional<std::string> variant, std::string sha = kSha) {
  return NativeRuntimeConfig{"1.0", std::move(backend), std::move(variant), "p/cli", "p/server", std::nullopt, std::move(sha)};
}

void touch(const fs::path& path, const std::string& text = "") {
  fs::create_directories(path.parent_path());
  test::write_text(path, text);
}

constexpr const char* kSite = "lib/python3.11/site-packages";

// Lays out what a complete profile needs: the interpreter and seven modules, of which soundfile is
// a single file and the others are packages. Empty files are enough. Torch is left out because it
// marks a legacy profile; tests that want one add it themselves.
void make_profile(const fs::path& profile) {
  touch(profile / "bin" / "python");
  for (const char* entry : {"fastapi/__init__.py", "uvicorn/__init__.py", "pydantic/__init__.py", "soundfile.py",
                            "numpy/__init__.py", "sentencepiece/__init__.py", "huggingface_hub/__init__.py"}) {
    touch(profile / kSite / entry);
  }
}

/// `lspci -mm` lines for display adapters named `devices` (AMD) plus an
/// audio device that must not count.
std::string lspci_script(const std::vector<std::string>& devices) {
  // The audio line carries a Radeon RX 7900 name on purpose: if the device class were ignored, a
  // machine without an AMD card would be reported as "rocm".
  std::string lines = R"(00:1f.3 "Audio device" "Intel Corporation" "Radeon RX 7900 lookalike" -r01 "" "")" "\n";
  for (const auto& device : devices) {
    lines += R"(03:00.0 "VGA compatible controller" "Advanced Micro Devices, Inc. [AMD/ATI]" ")" + device +
             R"(" -rc1 "Tul Corporation / PowerColor" "Device 2406")" "\n";
  }
  // Called without `-mm` the script exits with 3, so a wrong argument shows up as a failed probe.
  // The quoted 'EOF' keeps the shell from expanding anything in the device lines, and since the
  // script ends after them a test can append its own exit status.
  return "[ \"$1\" = \"-mm\" ] || exit 3\ncat <<'EOF'\n" + lines + "EOF\n";
}

/// The id a fake program noted as it started (0 when it was stopped before it could).
int pid_from(const fs::path& file) {
  // std::stoi throws on empty text, so an empty note is reported as a test failure and becomes 0,
  // which the caller then skips.
  const std::string noted = test::read_text(file);
  EXPECT_FALSE(noted.empty()) << "the program was stopped before it noted its id";
  return noted.empty() ? 0 : std::stoi(noted);
}

}  // namespace

TEST(GpuDetection, AdapterNamesGiveTheAmdVariant) {
  struct Case {
    std::string names;
    std::optional<std::string> variant;
  };
  // Several adapters arrive as one text joined by newlines. An RX 6800 XT alone gives
  // "rocm-rdna2", but next to an RX 7600, which needs the other build, the answer is no variant
  // instead of a pick between the two.
  const std::vector<Case> cases{
      {"amd radeon rx 6800 xt", "rocm-rdna2"},
      {"amd radeon rx 7900 xtx", "rocm"},
      {"amd radeon(tm) 780m", "rocm"},
      {"amd radeon 8060s", "rocm"},
      {"amd radeon pro w6800", "rocm-rdna2"},
      {"amd radeon rx 6700 xt", std::nullopt},
      {"nvidia geforce rtx 4090", std::nullopt},
      {"amd radeon rx 6800 xt\namd radeon rx 7600", std::nullopt},
      {"AMD Radeon RX 7900 XTX", std::nullopt},  // the caller lower-cases
  };
  for (const auto& c : cases) EXPECT_EQ(rocm_variant_for_gpu_name(c.names), c.variant) << c.names;

  // Three display classes have to be accepted: VGA compatible, Display and 3D controller. The AMD
  // audio function has to be dropped although its vendor matches. What remains of a line is vendor
  // and device, without slot, class and revision.
  const std::string listing =
      R"(00:02.0 "VGA compatible controller" "Intel Corporation" "Alder Lake-P GT2 [Iris Xe Graphics]" -r0c "" "")" "\n"
      R"(00:1f.3 "Audio device" "Advanced Micro Devices, Inc. [AMD/ATI]" "Navi 31 HDMI/DP Audio" "" "")" "\n"
      R"(03:00.0 "Display controller" "Advanced Micro Devices, Inc. [AMD/ATI]" "Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]" -rc1 "" "")" "\n"
      R"(04:00.0 "3D controller" "NVIDIA Corporation" "GA107M [GeForce RTX 3050 Mobile]" -ra1 "" "")" "\n";
  EXPECT_EQ(display_adapter_names(listing),
            "Intel Corporation Alder Lake-P GT2 [Iris Xe Graphics]\n"
            "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
            "NVIDIA Corporation GA107M [GeForce RTX 3050 Mobile]");
  // The bytes C3 89 become C3 A9, so lower-casing reaches beyond ASCII. The lone FF is not valid
  // UTF-8 and comes out as the replacement character EF BF BD instead of failing the call.
  EXPECT_EQ(lower_case_text("AMD Radeon RX 7900 \xC3\x89QUIPE \xFF"), "amd radeon rx 7900 \xC3\xA9quipe \xEF\xBF\xBD");
}

TEST(GpuDetection, ProbesWithFakePrograms) {
  test::TempDir dir;
  test::FakePrograms programs(dir.path() / "bin");
  test::FakeClock clock;
  GpuProbeSettings settings;

  // Exit status 0 on the second run: one pause, no third run.
  programs.add("nvidia-smi", "[ \"$1\" = \"-L\" ] || exit 3\necho run >> \"$0.runs\"\n"
                             "[ $(wc -l < \"$0.runs\") -ge 2 ] && exit 0\nexit 1\n");
  EXPECT_TRUE(test::run_task(detect_nvidia_gpu(settings, clock)));
  EXPECT_EQ(test::read_text(programs.folder() / "nvidia-smi.runs"), "run\nrun\n");
  EXPECT_EQ(clock.pauses(), std::vector<std::chrono::milliseconds>{1000ms});

  // A tool that fails: three runs, two pauses.
  programs.add("nvidia-smi", "echo run >> \"$0.failing\"\nexit 9\n");
  test::FakeClock failing_clock;
  EXPECT_FALSE(test::run_task(detect_nvidia_gpu(settings, failing_clock)));
  EXPECT_EQ(test::read_text(programs.folder() / "nvidia-smi.failing"), "run\nrun\nrun\n");
  EXPECT_EQ(failing_clock.pauses(), (std::vector<std::chrono::milliseconds>{1000ms, 1000ms}));

  // No tool installed: answered at once, nothing to retry.
  test::FakeClock missing_clock;
  settings.nvidia_program = "quenari-test-no-such-program";
  EXPECT_FALSE(test::run_task(detect_nvidia_gpu(settings, missing_clock)));
  EXPECT_TRUE(missing_clock.pauses().empty());

  // The device name is in mixed case while the matching expects lower case, so "rocm" also shows
  // that the probe lower-cases the listing first.
  programs.add("lspci", lspci_script({"Navi 31 [Radeon RX 7900 XT/7900 XTX/7900M]"}));
  EXPECT_EQ(test::run_task(detect_amd_rocm_variant(settings)), "rocm");
  programs.add("lspci", lspci_script({"Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"}));
  EXPECT_EQ(test::run_task(detect_amd_rocm_variant(settings)), "rocm-rdna2");
  programs.add("lspci", lspci_script({"Navi 21 [Radeon RX 6800]", "Navi 33 [Radeon RX 7600/7600 XT]"}));
  EXPECT_EQ(test::run_task(detect_amd_rocm_variant(settings)), std::nullopt);
  // The listing itself is good and would give "rocm"; the exit status of 1 afterwards must make
  // the probe discard it.
  programs.add("lspci", lspci_script({"Navi 31 [Radeon RX 7900 XT]"}) + "exit 1\n");
  EXPECT_EQ(test::run_task(detect_amd_rocm_variant(settings)), std::nullopt);
}

TEST(GpuDetection, ProbesPastTheirLimitAreKilledAndReaped) {
  test::TempDir dir;
  test::FakePrograms programs(dir.path() / "bin");
  test::FakeClock clock;
  GpuProbeSettings settings;
  // Limits that leave a busy machine time to start each program (it notes its id first).
  settings.nvidia_limit = 1s;
  settings.adapter_limit = 1s;
  // `exec` turns the shell into the sleeping process, so the noted id is the one that has to be
  // killed; without it the sleep would be a child with another id. Ids are appended because this
  // probe is retried.
  programs.add("nvidia-smi", "echo $$ >> \"$0.pids\"\nexec sleep 300\n");
  // An adapter line is printed before the program hangs, so the empty result below means that
  // output from a stopped probe is not used.
  programs.add("lspci", "echo $$ > \"$0.pid\"\necho '\"VGA compatible controller\" \"AMD\" \"Radeon RX 7900\"'\nexec sleep 300\n");

  EXPECT_FALSE(test::run_task(detect_nvidia_gpu(settings, clock)));
  EXPECT_EQ(test::run_task(detect_amd_rocm_variant(settings)), std::nullopt);

  std::vector<int> pids;
  std::istringstream runs(test::read_text(programs.folder() / "nvidia-smi.pids"));
  for (int pid; runs >> pid;) pids.push_back(pid);
  // Running into the limit counts as a failed run and is retried like a bad exit status, hence
  // three processes.
  EXPECT_EQ(pids.size(), 3u);
  pids.push_back(pid_from(programs.folder() / "lspci.pid"));
  for (const int pid : pids) {
    // Signal 0 delivers nothing and merely asks whether the process exists. A child that was
    // killed but not waited for still exists as a zombie, so a failing call proves the reaping
    // too. An id of 0 is left out because it would address the test's own process group.
    if (pid > 0) EXPECT_NE(::kill(pid, 0), 0) << "process " << pid << " still exists";
  }
}

TEST(RuntimeStatusRules, DerivedKeys) {
  // The defaults mean "nothing to report", so a case spells out its values just up to the last one
  // that differs. They are positional: {"rocm-rdna2", true, true, false, ...} reads as package
  // available, wrong build installed, no update.
  struct Expect {
    std::string recommended;
    bool rdna2_available = false;
    bool mismatch = false;
    bool update = false;
    std::optional<std::string> latest_sha;
    std::optional<std::string> latest_version;
  };
  struct Case {
    std::string name;
    StatusFindings findings;
    Expect expect;
  };
  auto findings = [](bool nvidia, std::optional<std::string> amd, std::optional<NativeRuntimeConfig> rec,
                     std::optional<RuntimeManifest> m) {
    StatusFindings f;
    f.nvidia = nvidia;
    f.amd_variant = std::move(amd);
    f.record = std::move(rec);
    f.manifest = std::move(m);
    return f;
  };
  // 10'485'760 bytes is exactly 10 MiB, the smallest RX 6000 package accepted here. The case with
  // 10'485'759 bytes falls back to "cpu".
  const auto rdna2 = payload(kSha, 10'485'760, "rdna2-2");
  // NVIDIA goes before AMD. A hip record without variant counts as the plain rocm build, so on an
  // RX 6800 it is a mismatch, and the latest package is the one for the card (rdna2-2). The update
  // flag follows the digest, not the version: equal digests give false there, while 'b' against
  // 'a' gives true in the next case. If the package to move to has no valid digest, neither a
  // mismatch nor an update is reported.
  const std::vector<Case> cases{
      {"nothing at all", findings(false, std::nullopt, std::nullopt, std::nullopt), {"cpu"}},
      {"NVIDIA and an RX 7900", findings(true, "rocm", std::nullopt, manifest()), {"cuda"}},
      {"RX 6800 with the RX 6000 build published", findings(false, "rocm-rdna2", std::nullopt, manifest(rdna2)),
       {"rocm-rdna2", true}},
      {"RX 6800 with a package one byte under 10 MiB",
       findings(false, "rocm-rdna2", std::nullopt, manifest(payload(kSha, 10'485'759))), {"cpu"}},
      {"RX 6800 with a 63-character digest",
       findings(false, "rocm-rdna2", std::nullopt, manifest(payload(std::string(63, 'a'), 20'000'000))), {"cpu"}},
      {"RX 6800 offline", findings(false, "rocm-rdna2", std::nullopt, std::nullopt), {"cpu"}},
      {"RX 6800 offline keeps the RX 6000 build it has",
       findings(false, "rocm-rdna2", record("hip", "rocm-rdna2"), std::nullopt), {"rocm-rdna2"}},
      {"RX 7900", findings(false, "rocm", std::nullopt, manifest()), {"rocm"}},
      {"CUDA record, digest in other letter case",
       findings(true, std::nullopt, record("cuda", std::nullopt), manifest(std::nullopt, payload(kSha), payload(kUpperSha, 1, "cuda-2"))),
       {"cuda", false, false, false, kUpperSha, "cuda-2"}},
      {"CUDA record, newer package",
       findings(true, std::nullopt, record("cuda", std::nullopt, std::string(64, 'b')), manifest()),
       {"cuda", false, false, true, kSha, "cuda-2"}},
      {"CUDA record, manifest digest not valid",
       findings(true, std::nullopt, record("cuda", std::nullopt), manifest(std::nullopt, payload(kSha), payload("xyz"))),
       {"cuda"}},
      {"CPU record without a manifest", findings(false, std::nullopt, record("cpu", std::nullopt), std::nullopt), {"cpu"}},
      {"Vulkan record", findings(false, "rocm", record("vulkan", std::nullopt, "b"), manifest()), {"rocm"}},
      {"hip without variant on an RX 7900",
       findings(false, "rocm", record("hip", std::nullopt, std::string(64, 'b')), manifest()),
       {"rocm", false, false, true, kSha, "rocm-2"}},
      {"hip without variant on an RX 6800 with the RX 6000 build published",
       findings(false, "rocm-rdna2", record("hip", std::nullopt), manifest(rdna2)),
       {"rocm-rdna2", true, true, false, kSha, "rdna2-2"}},
      {"RX 6000 build on a machine now seen as RX 7900",
       findings(false, "rocm", record("hip", "rocm-rdna2", std::string(64, 'b')), manifest(rdna2)),
       {"rocm", true, true, true, kSha, "rocm-2"}},
      {"the same, with no valid rocm package",
       findings(false, "rocm", record("hip", "rocm-rdna2"), manifest(rdna2, payload("short"))), {"rocm", true}},
      {"RX 6000 build, no AMD seen, RX 6000 not published",
       findings(false, std::nullopt, record("hip", "rocm-rdna2"), manifest()), {"cpu"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RuntimeSetupStatus s = derive_runtime_status(c.findings);
    EXPECT_EQ(s.recommended, c.expect.recommended);
    EXPECT_EQ(s.rdna2_payload_available, c.expect.rdna2_available);
    EXPECT_EQ(s.native_runtime_mismatch, c.expect.mismatch);
    EXPECT_EQ(s.native_runtime_update_available, c.expect.update);
    EXPECT_EQ(s.latest_native_runtime_sha256, c.expect.latest_sha);
    EXPECT_EQ(s.latest_native_runtime_version, c.expect.latest_version);
    // These two flags depend on nothing but the presence of a finding, so they are worked out from
    // the input and need no column in Expect.
    EXPECT_EQ(s.amd_gpu_available, c.findings.amd_variant.has_value());
    EXPECT_EQ(s.has_native_runtime, c.findings.record.has_value());
  }
}

namespace {

/// A data root, fake GPU programs on PATH and a fake clock for one scan.
struct ScanFixture {
  // `data` and `programs` are initialised from this folder, and members are initialised in order
  // of declaration, so it has to stay first. It is also destroyed last, after the members that use
  // it.
  test::TempDir dir;
  fs::path data = dir.path() / "Quenari data";
  test::FakePrograms programs{dir.path() / "bin"};
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  InstallerContext context;

  ScanFixture() {
    fs::create_directories(data);
    // The lambda holds `this`, so the fixture must stay where it was built: a copy or a move would
    // leave the context reading the old object.
    context.data_root = [this]() -> Result<fs::path> { return data; };
    context.clock = clock;
    // Emptied so that no manifest from outside the test's own data root can reach a scan.
    context.local_manifest_fallbacks = {};
    // The starting point is a machine without a usable GPU: one tool fails and the other lists an
    // audio device alone. Tests replace either program before they scan.
    programs.add("nvidia-smi", "exit 9\n");
    programs.add("lspci", lspci_script({}));
  }

  // Puts the executables in place under the same root that the record's relative paths start from,
  // then writes the record. The server path is dereferenced without a check, so `config` must have
  // one; the whisper path may be absent.
  void native_record(const NativeRuntimeConfig& config) {
    const fs::path root = data / "runtime" / "native";
    for (const auto& exe : {config.executable, *config.server_executable}) touch(root / exe);
    if (config.whisper_executable) touch(root / *config.whisper_executable);
    touch(root / "runtime.json", serialize_runtime_config(config));
  }

  // A scan that fails is recorded as a test failure together with its report, and the caller gets
  // a null document instead of dereferencing an error.
  OrderedJson scan() {
    auto status = test::run_task(collect_runtime_status(context));
    EXPECT_TRUE(status.has_value()) << (status ? "" : status.error().report());
    return status ? serialize_runtime_status(*status) : OrderedJson();
  }
};

// Starts with a byte order mark, so the scans that read this text also cover skipping it. The
// Python cuda entry is given no `bytes`, which matters for the expected sizes. An empty `rdna2`
// leaves the entry out altogether instead of writing an empty digest.
std::string manifest_text(const std::string& cuda_sha, const std::string& rocm_sha, const std::string& rdna2 = "") {
  auto entry = [](const std::string& sha, const std::string& extra) {
    return R"({"url": "https://cdn.example/p.zip", "sha256": ")" + sha + "\"" + extra + "}";
  };
  return "\xEF\xBB\xBF" R"({"payloads": {"cpu": )" + entry(kSha, R"(, "bytes": 1000)") + R"(, "cuda": )" + entry(kSha, "") +
         R"(}, "native": {"cpu": )" + entry(kSha, R"(, "bytes": 2000)") + R"(, "cuda": )" +
         entry(cuda_sha, R"(, "bytes": 3000, "version": "2.0.0")") + R"(, "rocm": )" +
         entry(rocm_sha, R"(, "bytes": 20000000, "version": "2.0.1")") +
         (rdna2.empty() ? "" : R"(, "rocmRdna2": )" + entry(rdna2, R"(, "bytes": 30000000, "version": "2.0.2")")) + "}}";
}

}  // namespace

TEST(RuntimeStatusScan, FreshMachineOfflineWithoutGpuTools) {
  ScanFixture fx;
  test::ScopedEnv url("QUENARI_RUNTIME_MANIFEST_URL", "");
  const OrderedJson status = fx.scan();
  // With no manifest at hand, cpu and cuda still have sizes, while the two rocm builds show 0.
  OrderedJson expected = OrderedJson::parse(R"({
    "installed": false, "hasCpu": false, "hasCuda": false, "nvidiaGpuAvailable": false, "amdGpuAvailable": false,
    "amdRocmVariant": null, "rdna2PayloadAvailable": false, "hasNativeRuntime": false, "hasNativeTranscription": false,
    "hasLegacyRuntime": false, "hasLegacyCpu": false, "hasLegacyCuda": false, "hasRemovableLegacyCpu": false,
    "hasRemovableLegacyCuda": false, "nativeBackend": null, "nativeRuntimeVariant": null, "nativeRuntimeMismatch": false,
    "nativeRuntimeVersion": null, "latestNativeRuntimeVersion": null, "latestNativeRuntimeSha256": null,
    "nativeRuntimeUpdateAvailable": false, "recommended": "cpu", "runtimeRoot": "", "manifestUrl": "",
    "payloadSizes": {"cpu": 115201356, "cuda": 1030693764, "rocm": 0, "rocmRdna2": 0}})");
  // The temporary path is known only at run time. Assigning to a key that already exists keeps its
  // position, so the comparison of the dumped texts still checks the order.
  expected["runtimeRoot"] = fx.data.string();
  EXPECT_EQ(status.dump(), expected.dump());  // every key, in order
  // Both pauses belong to the failing nvidia-smi probe, which runs three times. The manifest
  // lookup adds none of its own.
  EXPECT_EQ(fx.clock->pauses(), (std::vector<std::chrono::milliseconds>{1000ms, 1000ms}));
}

TEST(RuntimeStatusScan, PythonProfilesOnly) {
  ScanFixture fx;
  test::ScopedEnv url("QUENARI_RUNTIME_MANIFEST_URL", "");
  make_profile(fx.data / "py" / "c");
  // The torch package by itself marks this profile as legacy, without an interpreter or the other
  // modules. Profile `c` is complete but has no torch, so it counts as installed and not as
  // legacy.
  touch(fx.data / "py" / "g.legacy" / kSite / "torch/__init__.py");
  touch(fx.data / "py" / "g" / kSite / "fastapi/__init__.py");  // incomplete
  const OrderedJson status = fx.scan();
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(status["hasCpu"], true);
  EXPECT_EQ(status["hasCuda"], false);
  EXPECT_EQ(status["hasLegacyCpu"], false);
  EXPECT_EQ(status["hasLegacyCuda"], true);
  EXPECT_EQ(status["hasLegacyRuntime"], true);
  EXPECT_EQ(status["hasRemovableLegacyCpu"], false);
  EXPECT_EQ(status["hasRemovableLegacyCuda"], true);
}

TEST(RuntimeStatusScan, AProfileLeftAsideByAnInterruptedSwapIsPutBack) {
  // A kill between the two renames of a swap leaves only "{name}.previous".
  test::ScopedEnv url("QUENARI_RUNTIME_MANIFEST_URL", "");
  {
    ScanFixture fx;
    make_profile(fx.data / "py" / "c.previous");
    make_profile(fx.data / "py" / "g.legacy.previous");
    touch(fx.data / "py" / "g.legacy.previous" / kSite / "torch/__init__.py");
    make_profile(fx.data / "py" / "g");
    touch(fx.data / "py" / "g.previous" / "bin" / "python");  // beside a profile in place: not a backup to restore
    const OrderedJson status = fx.scan();
    EXPECT_EQ(status["installed"], true);
    EXPECT_EQ(status["hasCpu"], true);
    EXPECT_EQ(status["hasLegacyCuda"], true);
    // Looks at the disk and not just at the reported flags: the folder has to be back under its
    // proper name, and the next check shows that it was moved, not copied.
    EXPECT_TRUE(is_python_profile_complete(fx.data / "py", "c"));
    EXPECT_FALSE(fs::exists(fx.data / "py" / "c.previous"));
    EXPECT_TRUE(profile_has_torch(fx.data / "py", "g.legacy"));
    EXPECT_TRUE(fs::exists(fx.data / "py" / "g.previous" / "bin" / "python"));
  }
  {
    // While a runtime operation runs, its own swap may be half way: left alone.
    ScanFixture fx;
    make_profile(fx.data / "py" / "c.previous");
    // The claim is held across the scan. With the word idle, the same folder would be put back and
    // "installed" would be true, as in the block above.
    auto running = RUNTIME_SETUP_STATE.claim();
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(fx.scan()["installed"], false);
    EXPECT_TRUE(fs::exists(fx.data / "py" / "c.previous"));
  }
}

TEST(RuntimeStatusScan, NativeRuntimeRecordedWithAnUpdatePublished) {
  ScanFixture fx;
  fx.programs.add("nvidia-smi", "[ \"$1\" = \"-L\" ] && exit 0\nexit 1\n");
  // The whisper path is what makes hasNativeTranscription true here; the AMD record further down
  // has none and expects false.
  NativeRuntimeConfig cuda{"1.9.0", "cuda", std::nullopt, "packages/aaaa/cli", "packages/aaaa/server",
                           "packages/aaaa/whisper-cli", std::string(64, 'c')};
  fx.native_record(cuda);
  // The server reads this string by reference, so it is declared before the server. It is changed
  // between the two scans, when no request is being answered.
  std::string served = manifest_text(std::string(64, 'C'), kSha);
  test::LoopbackServer server([&served](const std::string&, int) {
    return test::ServedReply{.headers = {{"Content-Type", "application/json"}}, .body = served};
  });
  test::ScopedEnv url("QUENARI_RUNTIME_MANIFEST_URL", server.url("/quenari-runtime-manifest-v3.json"));

  OrderedJson status = fx.scan();
  EXPECT_EQ(status["nvidiaGpuAvailable"], true);
  EXPECT_EQ(status["recommended"], "cuda");
  EXPECT_EQ(status["hasNativeRuntime"], true);
  EXPECT_EQ(status["hasNativeTranscription"], true);
  EXPECT_EQ(status["nativeBackend"], "cuda");
  EXPECT_EQ(status["nativeRuntimeVariant"], nullptr);
  EXPECT_EQ(status["nativeRuntimeVersion"], "1.9.0");
  EXPECT_EQ(status["latestNativeRuntimeVersion"], "2.0.0");
  // The digest is passed on in the manifest's own upper case; letter case is ignored just for the
  // comparison with the record.
  EXPECT_EQ(status["latestNativeRuntimeSha256"], std::string(64, 'C'));
  EXPECT_EQ(status["nativeRuntimeUpdateAvailable"], false);  // same digest in other letter case
  EXPECT_EQ(status["manifestUrl"], server.url("/quenari-runtime-manifest-v3.json"));
  // A size is the native package plus a Python one: cpu is 2000 + 1000, and rocm is 20000000 + the
  // 1000 of the Python cpu package. For cuda the manifest supplies 3000 alone, so the other
  // 50746780 is a figure the program supplies for the missing `bytes`.
  EXPECT_EQ(status["payloadSizes"].dump(), R"({"cpu":3000,"cuda":50749780,"rocm":20001000,"rocmRdna2":0})");
  ASSERT_EQ(server.requests().size(), 1u);
  // Unlike the download made for an installation, which sends no cache header, the status scan
  // asks for a fresh copy.
  EXPECT_NE(text::to_lower_ascii(server.requests()[0]).find("cache-control: no-cache\r\n"), std::string::npos);

  served = manifest_text(std::string(64, 'd'), kSha);
  status = fx.scan();
  EXPECT_EQ(status["nativeRuntimeUpdateAvailable"], true);
  EXPECT_EQ(status["nativeRuntimeMismatch"], false);
  EXPECT_EQ(server.requests().size(), 2u);  // nothing is cached between scans
}

TEST(RuntimeStatusScan, AmdBuildThatDoesNotMatchTheCard) {
  ScanFixture fx;
  fx.programs.add("lspci", lspci_script({"NAVI 31 [RADEON RX 7900 XT/7900 XTX]"}));
  fx.native_record(NativeRuntimeConfig{"1.0.0", "hip", "rocm-rdna2", "p/cli", "p/server", std::nullopt, kSha});
  // The RX 6000 package has the same digest as the installed record and the rocm package a
  // different one. Update true and version 2.0.1 therefore show that the record is compared with
  // the package for the detected card, not with the build it already has.
  test::LoopbackServer server(test::ServedReply{.body = manifest_text(kSha, std::string(64, 'e'), kSha)});
  test::ScopedEnv url("QUENARI_RUNTIME_MANIFEST_URL", server.url("/m.json"));
  const OrderedJson status = fx.scan();
  EXPECT_EQ(status["amdRocmVariant"], "rocm");
  EXPECT_EQ(status["amdGpuAvailable"], true);
  EXPECT_EQ(status["recommended"], "rocm");
  EXPECT_EQ(status["rdna2PayloadAvailable"], true);
  EXPECT_EQ(status["nativeRuntimeMismatch"], true);
  EXPECT_EQ(status["latestNativeRuntimeVersion"], "2.0.1");
  EXPECT_EQ(status["nativeRuntimeUpdateAvailable"], true);
  EXPECT_EQ(status["hasNativeTranscription"], false);
}

TEST(RuntimeStatusScan, ManifestUnreachableUsesTheLocalCopyAndTriesOnce) {
  ScanFixture fx;
  fx.native_record(NativeRuntimeConfig{"1.0.0", "cpu", std::nullopt, "p/cli", "p/server", std::nullopt, kSha});
  touch(fx.data / "quenari-runtime-manifest-v3.json", manifest_text(kSha, kSha, kSha));
  // The body of the 404 is a readable manifest too, but without an RX 6000 entry. The rocmRdna2
  // size of 30001000 expected below can come only from the local file, so the error body was not
  // used.
  test::LoopbackServer server(test::ServedReply{.status = 404, .reason = "Not Found", .body = manifest_text(kSha, kSha)});
  test::ScopedEnv url("QUENARI_RUNTIME_MANIFEST_URL", server.url("/m.json"));
  const OrderedJson status = fx.scan();
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(status["hasNativeRuntime"], true);
  // The local copy supplies sizes and nothing more: it does list an RX 6000 package and a cpu
  // digest, yet no latest digest and no available package are reported.
  EXPECT_EQ(status["latestNativeRuntimeSha256"], nullptr);
  EXPECT_EQ(status["rdna2PayloadAvailable"], false);
  EXPECT_EQ(status["payloadSizes"].dump(), R"({"cpu":3000,"cuda":50749780,"rocm":20001000,"rocmRdna2":30001000})");

  // A server that never answers is given up after the scan's limit.
  test::LoopbackServer silent(test::ServedReply{.hang = true});
  // Overrides the variable while `url` is still in scope. The two are destroyed in reverse order,
  // as nested overrides need.
  test::ScopedEnv silent_url("QUENARI_RUNTIME_MANIFEST_URL", silent.url("/m.json"));
  fx.context.status_manifest_limit = 200ms;
  EXPECT_EQ(fx.scan()["latestNativeRuntimeSha256"], nullptr);
}

TEST(RuntimeStatusScan, DataRootThatCannotBeResolvedIsTheOnlyFailure) {
  ScanFixture fx;
  // Failing probes and an unreachable manifest merely leave defaults in the status, but without a
  // data root there is nothing to scan, so this error is returned to the caller.
  fx.context.data_root = []() -> Result<fs::path> {
    return fail(Error::from_errno(EACCES).context("failed to create data root /nowhere/Quenari"));
  };
  auto status = test::run_task(collect_runtime_status(fx.context));
  ASSERT_FALSE(status.has_value());
  // The report puts the added context first and the system error below it as the cause, then
  // repeats the number, 13 for EACCES, and its kind on lines of their own.
  EXPECT_EQ(runtime_error_report(status.error()),
            "failed to create data root /nowhere/Quenari\nCaused by: Permission denied (os error 13)\n"
            "OS error code: 13\nError kind: PermissionDenied");
}
