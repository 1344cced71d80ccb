// The runtime install from a loopback feed: the plan of a selection word, the
// whole pipeline with its events, cancel and resume, the refusals of the
// command, the install log, and the profile swap after an interrupted one.

#include <gtest/gtest.h>

#include <thread>

#include "installer/install_pipeline.hpp"
#include "installer/payload_plan.hpp"
#include "installer/progress.hpp"
#include "installer/python_profiles.hpp"
#include "installer_support.hpp"
#include "task_support.hpp"
#include "runtime_feed.hpp"

namespace quenari::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Feed;
using test::native_entries;
using test::profile_entries;
using test::ZipEntry;


// Surrounding blanks and letter case do not matter in a selection word, and one word may stand for
// several payloads: `Both` gives the two Python profiles and the native CUDA package, in that
// order. `native-hip` is another word for `native-rocm`. The compatibility words are not planned
// here, so `legacy-cpu ` gets the same refusal as a blank selection.
TEST(PayloadPlan, SelectionWords) {
  RuntimeManifest manifest;
  struct Case {
    std::string word;
    std::vector<std::string> ids;
    std::string error;
  } cases[] = {
      {" CUDA ", {"cuda", "native-cuda"}, ""},
      {"Both", {"cpu", "cuda", "native-cuda"}, ""},
      {"AMD", {"cpu", "native-rocm"}, ""},
      {"native-hip", {"native-rocm"}, ""},
      {"\xE2\x80\x83python-cpu", {"cpu"}, ""},
      {"rocm-rdna2", {}, "The AMD RX 6000 runtime is not published yet."},
      {"legacy-cpu ", {}, "Choose CPU, NVIDIA CUDA, AMD ROCm, or Both for the runtime install."},
      {"   ", {}, "Choose CPU, NVIDIA CUDA, AMD ROCm, or Both for the runtime install."},
  };
  for (const auto& c : cases) {
    auto plan = plan_runtime_payloads(c.word, manifest);
    // The list stays empty when the plan is refused, which is what the rows with an error expect.
    std::vector<std::string> ids;
    if (plan) for (const auto& p : *plan) ids.push_back(p.id);
    EXPECT_EQ(ids, c.ids) << c.word;
    EXPECT_EQ(plan ? "" : plan.error().message(), c.error) << c.word;
  }
  // Whether the RX 6000 runtime can be chosen depends on the manifest alone: once the entry is
  // set, the word refused above yields two payloads.
  manifest.native.rocm_rdna2 = RuntimePayload{};
  EXPECT_EQ(plan_runtime_payloads("rocm-rdna2", manifest)->size(), 2u);
  EXPECT_STREQ(payload_display_label("cuda"), "GPU");
  // Ids are matched exactly. An upper-case `CPU` and the id `legacy-cuda` both get the general
  // word `local`, which is also what the compatibility install shows in `Verifying local
  // runtime...`.
  EXPECT_STREQ(payload_display_label("CPU"), "local");
  EXPECT_STREQ(payload_display_label("legacy-cuda"), "local");
}

// Runs real installs against a server on this machine, with a temporary data root and a fake
// clock, and keeps each emitted payload for the tests to read. The order of the members matters,
// since they are initialised as declared: `data` and `programs` need `dir`, and `manifest_url`
// needs the address of the running `feed`.
struct InstallFixture {
  test::TempDir dir;
  fs::path data = dir.path() / "data";
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  test::FakePrograms programs{dir.path() / "fakebin"};
  // Guards `events`, which is filled by the emit callback while another thread may be reading it.
  // Tests read the vector without the lock only after the install has returned and helper threads
  // have been joined.
  std::mutex mutex;
  std::vector<OrderedJson> events;
  InstallerContext context;
  Feed feed;
  test::ScopedEnv manifest_url{"QUENARI_RUNTIME_MANIFEST_URL", feed.server.url("/manifest.json")};

  explicit InstallFixture(std::vector<ZipEntry> profile = profile_entries("common-cpu", "raise ImportError('marker')\n"),
                          std::vector<ZipEntry> native = native_entries("echo 'CPU: test processor'\n"))
      : feed(std::move(profile), std::move(native)) {
    context.data_root = [this]() -> Result<fs::path> { return data; };
    context.clock = clock;
    // With no fallbacks the manifest has to come from the address in the environment variable, not
    // from a file on the machine.
    context.local_manifest_fallbacks = {};
    context.emit = [this](const std::string&, const OrderedJson& payload) {
      std::lock_guard lock(mutex);
      events.push_back(payload);
    };
    // Neither program reports a GPU: the first fails and the second succeeds without printing
    // anything. The tests therefore do not depend on the hardware they run on.
    programs.add("nvidia-smi", "exit 9\n");
    programs.add("lspci", "exit 0\n");
  }

  Result<RuntimeSetupStatus> install(const std::string& selection) {
    return test::run_task(install_runtime(context, selection));
  }
  // Progress events repeat their label many times, so equal neighbours are folded into one. A
  // label that comes back after a different one is listed again, which keeps the order of the
  // steps visible.
  std::vector<std::string> labels() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events) {
      const std::string label = e["label"];
      if (out.empty() || out.back() != label) out.push_back(label);
    }
    return out;
  }
};

TEST(RuntimeInstall, FreshInstallFromTheFeed) {
  InstallFixture fx;
  auto status = fx.install("cpu");
  ASSERT_TRUE(status.has_value()) << status.error().report();
  EXPECT_TRUE(status->installed);
  EXPECT_TRUE(status->has_cpu);
  EXPECT_TRUE(status->has_native_runtime);
  EXPECT_EQ(status->native_runtime_version, "1.2.3");
  EXPECT_TRUE(is_python_profile_complete(fx.data / "py", "c"));
  // The expected order shows that both payloads are downloaded and verified before the first is
  // installed. A failed download of the native package therefore comes before the Python profile
  // is touched.
  EXPECT_EQ(fx.labels(), (std::vector<std::string>{
                             "Preparing runtime download...", "Downloading CPU runtime...", "Verifying CPU runtime...",
                             "Downloading native CPU runtime...", "Verifying native CPU runtime...", "Installing CPU runtime...",
                             "Extracting CPU runtime...", "Installed CPU runtime.", "Installing native CPU runtime...",
                             "Extracting native CPU runtime...", "Installed native CPU runtime.", "Runtime installed."}));
  float last = 0;
  for (const auto& e : fx.events) {
    const float p = e["progress"].get<float>();
    if (e["phase"] != "downloading" || e["label"] == "Preparing runtime download...") {
      // Events outside the `downloading` phase must report 70 or more; the download events are not
      // held to this bound.
      if (e["phase"] != "downloading") EXPECT_GE(p, 70.0f) << e.dump();
    }
    last = p;
  }
  // `last` holds the value of the final event, which has to be exactly 100.
  EXPECT_EQ(last, 100.0f);
  EXPECT_EQ(fx.events.back()["phase"], "complete");
  // Archives and stages are gone; the run bit of the launcher survived.
  EXPECT_TRUE(fs::is_empty(fx.data / "cache" / "runtime-downloads"));
  // `is_empty` throws for a missing path, so this check needs the folder itself to remain after
  // its contents have been removed.
  EXPECT_TRUE(fs::is_empty(fx.data / "cache" / "runtime-extract"));
  EXPECT_EQ(::access((fx.data / "py/c/bin/python").c_str(), X_OK), 0);
  // The state is one global for the whole process, so each install has to hand it back idle for
  // the next one.
  EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::Idle);
}

TEST(RuntimeInstall, CancelDuringDownloadThenResumeFetchesOnlyTheRest) {
  // The long text makes the profile archive larger than 200,000 bytes, so that the reply can stop
  // in the middle of it.
  InstallFixture fx(profile_entries("common-cpu", std::string(400'000, '#') + "\n"));
  // Atomic because the hook reads it while requests are being served and the test clears it
  // between the two installs.
  std::atomic<bool> stall{true};
  // Returning no value leaves the request to the feed's usual answer. While `stall` is set, the
  // profile reply stops after 200,000 bytes and is held open, so the download cannot finish before
  // the cancel arrives.
  fx.feed.hook = [&](const std::string& path, const std::string&) -> std::optional<test::ServedReply> {
    if (path != "/profile.zip" || !stall.load()) return std::nullopt;
    fx.feed.payload_bytes_sent += 200'000;
    return test::ServedReply{200, "OK", {}, fx.feed.profile_zip, false, 200'000, true};
  };
  // The install blocks the test's own thread, so the cancel has to come from another one. The lock
  // is held only inside the condition: the emit callback passed to the cancel takes the same
  // mutex, and calling it with the lock held could deadlock.
  std::thread canceller([&] {
    EXPECT_TRUE(test::wait_until([&] {
      std::lock_guard lock(fx.mutex);
      return !fx.events.empty() && fx.events.back()["label"] == "Downloading CPU runtime...";
    }, "the download to begin"));
    EXPECT_TRUE(cancel_runtime_install(fx.context.emit));
    // A cancel is accepted once; repeating it while the first is still taking effect answers
    // false.
    EXPECT_FALSE(cancel_runtime_install(fx.context.emit));
  });
  auto first = fx.install("cpu");
  canceller.join();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "Runtime download cancelled.");
  EXPECT_EQ(fx.events.back()["phase"], "cancelled");
  EXPECT_EQ(fx.events.back()["label"], "Runtime download cancelled. You can resume it later.");
  // A cancel is the user's choice and not a failure, so no install log is written.
  EXPECT_FALSE(fs::exists(fx.data / "logs" / "runtime-install.log"));

  stall = false;
  // Clears the count of the first run, so the sum below covers the resumed install alone.
  fx.feed.payload_bytes_sent = 0;
  auto second = fx.install("cpu");
  ASSERT_TRUE(second.has_value()) << second.error().report();
  // The resumed run may fetch only the rest of the profile and the whole native archive. With a
  // profile of 400,600 bytes and a native archive of 900, that would be 200,600 + 900 = 201,500
  // bytes; a restart from zero would count 200,000 more.
  EXPECT_EQ(fx.feed.payload_bytes_sent.load(), fx.feed.profile_zip.size() - 200'000 + fx.feed.native_zip.size());
}

TEST(RuntimeInstall, SecondInstallIsRefusedAndCancelIsRefusedAfterTheHandOver) {
  InstallFixture fx;
  // The callback stores its answers here for checking afterwards, because the `ASSERT` macros use
  // a plain `return`, which a coroutine does not allow.
  std::optional<Result<RuntimeSetupStatus>> refused;
  std::optional<bool> late_cancel;
  // This callback gives the test a point inside a running install, without threads or waiting.
  fx.context.stop_engine = [&]() -> asio::awaitable<void> {
    // Runs right after the hand-over: another install and a cancel now.
    refused = co_await install_runtime(fx.context, "cpu");
    late_cancel = cancel_runtime_install(fx.context.emit);
  };
  auto status = fx.install("cpu");
  ASSERT_TRUE(status.has_value()) << status.error().report();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->error().message(), "A runtime installation is already in progress.");
  // An empty optional does not equal false, so this check also fails if the callback never ran.
  EXPECT_EQ(late_cancel, false);
}

// Every failure here must reach both the caller and the log: the returned message ends with the
// path of the log, and the log holds the operation followed by the same message.
TEST(RuntimeInstall, FailuresAreWrittenToTheInstallLog) {
  struct Case {
    const char* what;
    std::function<void(InstallFixture&)> arrange;
    std::string message;
  } cases[] = {
      {"a wrong digest", [](InstallFixture& fx) { fx.feed.profile_sha = std::string(64, 'e'); },
       "Runtime download checksum did not match."},
      {"a probe that prints its device line only on standard error",
       [](InstallFixture& fx) {
         fx.feed.native_zip = test::zip_bytes(native_entries("echo 'CPU: test processor' >&2\n"));
         // The digest is worked out again for the new archive; otherwise the checksum would refuse
         // it before the probe could run.
         fx.feed.native_sha = test::sha256_hex(fx.feed.native_zip);
       },
       "The native CPU runtime could not detect a compatible device. CPU: test processor"},
      {"an unknown selection", [](InstallFixture&) {}, "Choose CPU, NVIDIA CUDA, AMD ROCm, or Both for the runtime install."},
  };
  for (const auto& c : cases) {
    InstallFixture fx;
    c.arrange(fx);
    // The leading blank is deliberate: the log has to quote the selection as it was given, here
    // `Install runtime ( Tpu)`, and not in its trimmed form.
    const std::string selection = std::string(c.what) == "an unknown selection" ? " Tpu" : "cpu";
    auto result = fx.install(selection);
    ASSERT_FALSE(result) << c.what;
    const fs::path log = fx.data / "logs" / "runtime-install.log";
    EXPECT_TRUE(result.error().message().starts_with(c.message)) << c.what << ": " << result.error().message();
    EXPECT_TRUE(result.error().message().ends_with("\nInstaller log: " + log.string())) << c.what;
    const std::string logged = test::read_text(log);
    EXPECT_NE(logged.find("Operation: Install runtime (" + selection + ")\n" + c.message), std::string::npos) << logged;
    EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::Idle);
  }
}

// The three rows fail at different points, namely the checksum, the size limit during the transfer
// and the unpacking. None of them may leave data that a later attempt would take for a usable
// download or stage.
TEST(RuntimeInstall, ARefusedPayloadLeavesNoDownloadBehind) {
  struct Case {
    const char* what;
    std::function<void(InstallFixture&)> arrange;
    std::string message;
  } cases[] = {
      {"a wrong digest", [](InstallFixture& fx) { fx.feed.profile_sha = std::string(64, 'e'); },
       "Runtime download checksum did not match."},
      {"more bytes than declared",
       [](InstallFixture& fx) {
         fx.feed.hook = [&fx](const std::string& path, const std::string&) -> std::optional<test::ServedReply> {
           if (path != "/profile.zip") return std::nullopt;
           // The manifest still describes the real archive, so the 100,000 extra bytes exceed the
           // size it declares.
           return test::ServedReply{200, "OK", {}, fx.feed.profile_zip + std::string(100'000, 'x')};
         };
       },
       "runtime download is larger than the"},
      {"a damaged archive whose sum matches",
       [](InstallFixture& fx) {
         fx.feed.profile_zip = "PK" + std::string(5000, '\x01');
         // With a matching digest the damaged file passes verification, and the failure comes from
         // reading it as an archive.
         fx.feed.profile_sha = test::sha256_hex(fx.feed.profile_zip);
       },
       "failed to read archive "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallFixture fx;
    c.arrange(fx);
    auto result = fx.install("cpu");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with(c.message)) << result.error().message();
    for (const char* folder : {"runtime-downloads", "runtime-extract"}) {
      std::error_code ec;
      // With the error code, a folder that was never created gives an empty range instead of an
      // exception. That is a valid outcome here, since a refused download need not have reached
      // the unpacking.
      for (const auto& entry : fs::directory_iterator(fx.data / "cache" / folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Matches the payload's own name and any name that adds a suffix after a dot. Entries of
        // the native package do not match, as only the refused payload is in question.
        EXPECT_FALSE(name == "cpu" || name.starts_with("cpu.")) << folder << "/" << name;
      }
    }
  }
}

TEST(RuntimeInstall, AnInterruptedProfileSwapNeverLosesTheOnlyGoodCopy) {
  // An earlier swap stopped after moving py/c aside; this install's payload is
  // refused, yet the good profile is back in place.
  InstallFixture fx(profile_entries("common-cpu", "x\n", false));
  for (const auto& e : profile_entries("c", "raise ImportError('marker')\n")) {
    // Moves each entry from its archive path to the folder set aside: `python/envs/c/bin/python`
    // becomes `py/c.previous/bin/python`.
    const fs::path path = fx.data / "py" / "c.previous" / fs::path(e.name).lexically_relative("python/envs/c");
    fs::create_directories(path.parent_path());
    test::write_text(path, e.data);
  }
  // Confirms the starting point, because the final checks mean little unless the copy set aside is
  // a complete profile.
  ASSERT_TRUE(is_python_profile_complete(fx.data / "py", "c.previous"));
  // This word plans the Python profile alone, so the native package plays no part in the result.
  auto result = fx.install("python-cpu");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("runtime payload contains an incomplete profile: common-cpu"));
  EXPECT_TRUE(is_python_profile_complete(fx.data / "py", "c"));
  EXPECT_FALSE(fs::exists(fx.data / "py" / "c.previous"));
}

TEST(CompatibilityRuntime, InstallsBesideTheCurrentOneAndReusesAnUnpackedStage) {
  auto legacy = profile_entries("common-cpu", "# package\n");
  legacy.push_back({"python/envs/common-cpu/lib/python3.11/site-packages/torch/__init__.py", "# torch\n"});
  // The profile's interpreter answers the import check: first a failure, then success.
  legacy[0].data = "#!/bin/sh\necho 'No module named yaml' >&2\nexit 1\n";
  InstallFixture fx(legacy);
  // The compatibility runtime has its own manifest address; here it points to the same feed.
  fx.context.compatibility_manifest = fx.feed.server.url("/manifest.json");

  auto failed = fx.install("legacy-cpu");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("The compatibility runtime could not load Torch and SentencePiece: No module named yaml"))
      << failed.error().message();
  // The unpacked stage must outlive the failed import check, as the second attempt builds on it.
  const fs::path stage_python = fx.data / "cache/runtime-extract/legacy-cpu/python/envs/common-cpu/bin/python";
  ASSERT_TRUE(fs::exists(stage_python));
  // Only the interpreter in the stage is replaced; the archive still holds the failing one.
  // Unpacking again would bring back the failure, so the second install can succeed only by using
  // this stage.
  test::write_program(stage_python, "exit 0\n");

  // Drops the events of the first attempt, which did unpack the archive and would upset the checks
  // on phases and labels below.
  fx.events.clear();
  auto status = fx.install("legacy-cpu");
  ASSERT_TRUE(status.has_value()) << status.error().report();
  EXPECT_TRUE(status->has_legacy_cpu);
  EXPECT_TRUE(profile_has_torch(fx.data / "py", "c.legacy"));
  EXPECT_FALSE(fs::exists(fx.data / "py" / "c.legacy.previous"));
  for (const auto& e : fx.events) EXPECT_NE(e["phase"], "installing") << "the unpacked stage was reused";
  EXPECT_EQ(fx.events.back()["label"], "Compatibility runtime installed.");
  EXPECT_EQ(fx.events.back()["payload"], "legacy-cpu");
  // The archive kept from the failed attempt is complete: verified again, not fetched.
  EXPECT_EQ(fx.labels().front(), "Verifying local runtime...");
}

}  // namespace
}  // namespace quenari::installer
