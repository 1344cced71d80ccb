// `delete_legacy_runtime` with fake compatibility profiles: refused
// selections, a missing folder, a linked folder, a current profile that still
// holds Torch (reinstalled from a loopback feed first, cancelled during that
// download, or left unusable by the install), and the engine stopped before
// the removal and started again after a failure.

#include <gtest/gtest.h>

#include <thread>

#include "installer/legacy_removal.hpp"
#include "installer/progress.hpp"
#include "installer/python_profiles.hpp"
#include "installer/state_words.hpp"
#include "installer_support.hpp"
#include "runtime_feed.hpp"
#include "task_support.hpp"

namespace quenari::installer {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSite = "lib/python3.11/site-packages";

// The parent folders come first, because writing a file does not create them.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  test::write_text(path, "");
}

// The files are empty, since the removal judges a profile by which files exist. Existing content
// is not cleared, so a second call with torch set turns the fixture's plain profile into one with
// Torch.
void make_profile(const fs::path& profile, bool torch = false) {
  touch(profile / "bin" / "python");
  for (const char* entry : {"fastapi/__init__.py", "uvicorn/__init__.py", "pydantic/__init__.py", "soundfile.py",
                            "numpy/__init__.py", "sentencepiece/__init__.py", "huggingface_hub/__init__.py"}) {
    touch(profile / kSite / entry);
  }
  if (torch) touch(profile / kSite / "torch/__init__.py");
}

// Builds a data folder with a complete current CPU profile and a context whose engine hooks and
// events are only recorded. The member order matters: data, py and log are initialised from the
// members above them, and feed_url, which sets the same variable as manifest, is destroyed before
// it.
struct RemovalFixture {
  test::TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path py = data / "py";
  fs::path log = data / "logs" / "runtime-install.log";
  test::FakePrograms programs{dir.path() / "fakebin"};
  test::ScopedEnv manifest{"QUENARI_RUNTIME_MANIFEST_URL", std::string()};
  // The hooks append "stop" and "start" here, so comparing the whole list checks order and number
  // of the calls at once.
  std::vector<std::string> engine;
  std::mutex mutex;
  std::vector<std::string> labels;  // runtime install progress, in order
  std::unique_ptr<test::Feed> feed;
  std::optional<test::ScopedEnv> feed_url;
  InstallerContext context;

  // The callbacks capture this fixture's address, so it must not move while the context is in use.
  RemovalFixture() {
    context.data_root = [this]() -> Result<fs::path> { return data; };
    context.clock = std::make_shared<test::FakeClock>();
    // With no fallbacks a manifest that happens to be on the developer's disk cannot supply a
    // runtime.
    context.local_manifest_fallbacks = {};
    context.stop_engine = [this]() -> asio::awaitable<void> {
      engine.push_back("stop");
      co_return;
    };
    context.start_engine = [this]() -> asio::awaitable<void> {
      engine.push_back("start");
      co_return;
    };
    context.emit = [this](const std::string&, const OrderedJson& payload) {
      // The cancel test reads the labels from a second thread while the install adds to them.
      std::lock_guard lock(mutex);
      labels.push_back(payload["phase"].get<std::string>() + " " + payload["label"].get<std::string>());
    };
    programs.add("nvidia-smi", "exit 9\n");
    programs.add("lspci", "exit 0\n");
    make_profile(py / "c");
  }

  /// Publishes a current CPU profile without Torch (its markers `marker_text`) on a loopback feed.
  void serve_current_runtime(const std::string& marker_text = "# current\n") {
    // The marker text is written into the profile's files, so a test can tell a downloaded profile
    // from one made by make_profile, whose files are empty.
    feed = std::make_unique<test::Feed>(test::profile_entries("common-cpu", marker_text),
                                        test::native_entries("echo 'CPU: test processor'\n"));
    feed_url.emplace("QUENARI_RUNTIME_MANIFEST_URL", feed->server.url("/manifest.json"));
  }

  // The text must match exactly: the event's phase, a space, then its label.
  bool saw(const std::string& label) {
    std::lock_guard lock(mutex);
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  }

  Result<RuntimeSetupStatus> remove(const std::string& selection) {
    return test::run_task(delete_legacy_runtime(context, selection));
  }
};

// The selection is compared exactly: other case, a space at either end, a current profile's name
// and an empty name are refused. A removable runtime is present, so a looser comparison would
// delete it. These refusals come before the engine is touched and leave no log.
TEST(DeleteLegacyRuntime, RefusalsTouchNothing) {
  for (const char* selection : {"LEGACY-CPU", " legacy-cpu", "legacy-cpu ", "cpu", ""}) {
    RemovalFixture f;
    make_profile(f.py / "c.legacy", true);
    auto removed = f.remove(selection);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), kLegacySelectionRefusal) << selection;
    EXPECT_TRUE(f.engine.empty());
    EXPECT_FALSE(fs::exists(f.log));
    EXPECT_TRUE(fs::exists(f.py / "c.legacy"));
    EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::Idle);
  }
  RemovalFixture f;
  // Holds the shared state as a running install would. The removal must refuse and must not set
  // the state back to Idle on its way out.
  auto running = RUNTIME_SETUP_STATE.claim();
  EXPECT_EQ(f.remove("legacy-cpu").error().message(), "A runtime installation is already in progress.");
  EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::Running) << "the running operation keeps its word";
  EXPECT_TRUE(f.engine.empty());
}

TEST(DeleteLegacyRuntime, RemovesTheFolderWithTheEngineStopped) {
  RemovalFixture f;
  make_profile(f.py / "c.legacy", true);
  const fs::path outside = f.dir.path() / "outside";
  touch(outside / "keep");
  // A link to a folder outside the profile. Deleting through it would take "keep" along.
  fs::create_directory_symlink(outside, f.py / "c.legacy" / "linked");
  auto removed = f.remove("legacy-cpu");
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_FALSE(fs::exists(f.py / "c.legacy"));
  EXPECT_TRUE(fs::exists(outside / "keep")) << "a link inside is removed as a link";
  EXPECT_TRUE(removed->has_cpu);
  EXPECT_FALSE(removed->has_legacy_cpu);
  EXPECT_EQ(f.engine, std::vector<std::string>{"stop"}) << "the engine stays stopped after a removal";
  EXPECT_FALSE(fs::exists(f.log));
  EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::Idle);
}

// A failure after the operation has begun differs from a refusal: it is logged, the answer names
// the log, and the engine is started again.
TEST(DeleteLegacyRuntime, FailuresAreLoggedAndTheEngineStartsAgain) {
  struct Case {
    const char* what;
    const char* selection;
    std::function<void(RemovalFixture&)> arrange;
    std::string message;  // the report's first line
    // The last case holds "start" alone, because the reinstall fails before the engine has been
    // stopped. The start follows on failure whether or not a stop came before it.
    std::vector<std::string> engine;
  } cases[] = {
      {"no older runtime", "legacy-cpu", [](RemovalFixture&) {}, "Older runtime was not found: ", {"stop", "start"}},
      {"a linked older runtime", "legacy-cuda",
       [](RemovalFixture& f) {
         make_profile(f.dir.path() / "elsewhere");
         fs::create_directory_symlink(f.dir.path() / "elsewhere", f.py / "g.legacy");
       },
       "Refusing to delete a non-directory or linked runtime profile.", {"stop", "start"}},
      {"a current profile with Torch that cannot be reinstalled", "legacy-cpu",
       [](RemovalFixture& f) {
         make_profile(f.py / "c", true);
         make_profile(f.py / "c.legacy", true);
       },
       "Runtime download is not configured yet.", {"start"}},
  };
  for (const auto& c : cases) {
    RemovalFixture f;
    c.arrange(f);
    auto removed = f.remove(c.selection);
    ASSERT_FALSE(removed) << c.what;
    const std::string& report = removed.error().message();
    // Only the beginning and the end are compared, as the text between them can name paths in the
    // temporary folder.
    EXPECT_TRUE(report.starts_with(c.message)) << c.what << ": " << report;
    EXPECT_TRUE(report.ends_with("\nInstaller log: " + f.log.string())) << c.what << ": " << report;
    EXPECT_NE(test::read_text(f.log).find(std::string("Operation: Delete runtime (") + c.selection + ")"), std::string::npos);
    EXPECT_EQ(f.engine, c.engine) << c.what;
    EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::Idle);
  }
  // Repeats the last case to look at the disk: when the current profile cannot be replaced, the
  // older one must survive, since it may be the only fallback.
  RemovalFixture f;
  make_profile(f.py / "c", true);
  make_profile(f.py / "c.legacy", true);
  ASSERT_FALSE(f.remove("legacy-cpu"));
  EXPECT_TRUE(fs::exists(f.py / "c.legacy" / kSite / "torch/__init__.py")) << "the older runtime is kept";
}

TEST(DeleteLegacyRuntime, ACurrentProfileWithTorchIsReinstalledBeforeTheRemoval) {
  // With an older runtime beside it, and without one: then the install keeps
  // the Torch profile as `c.legacy`, which the removal takes away in turn.
  for (const bool legacy_present : {true, false}) {
    RemovalFixture f;
    // The feed must be up before the removal starts, because the reinstall reads the manifest
    // address from the environment.
    f.serve_current_runtime();
    make_profile(f.py / "c", true);
    if (legacy_present) make_profile(f.py / "c.legacy", true);
    auto removed = f.remove("legacy-cpu");
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_TRUE(f.saw("downloading Downloading CPU runtime...")) << "the install's own progress reaches the windows";
    EXPECT_TRUE(f.saw("complete Runtime installed."));
    // These checks follow the order of the risk: the new profile is complete, it no longer holds
    // Torch, and its marker shows that it came from the feed and is not the old folder with Torch
    // taken out.
    EXPECT_TRUE(is_python_profile_complete(f.py, "c"));
    EXPECT_FALSE(profile_has_torch(f.py, "c"));
    EXPECT_EQ(test::read_text(f.py / "c" / kSite / "numpy/__init__.py"), "# current\n");
    EXPECT_FALSE(fs::exists(f.py / "c.legacy")) << legacy_present;
    // The folder "c.previous" must be gone as well, so no copy of the old profile stays on the
    // disk.
    EXPECT_FALSE(fs::exists(f.py / "c.previous")) << legacy_present;
    EXPECT_TRUE(removed->has_cpu);
    EXPECT_FALSE(removed->has_legacy_cpu || removed->has_removable_legacy_cpu);
    // A single "stop" also shows that the removal does not stop the engine a second time after the
    // install has done so.
    EXPECT_EQ(f.engine, std::vector<std::string>{"stop"}) << "stopped by the install, not started again";
    EXPECT_FALSE(fs::exists(f.log));
    EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::Idle);
  }
}

// The removal must treat a cancelled reinstall as a failure: nothing is deleted, the cancel is
// logged under the removal's name, and the state returns to Idle.
TEST(DeleteLegacyRuntime, ACancelDuringTheReinstallKeepsBothRuntimes) {
  RemovalFixture f;
  f.serve_current_runtime(std::string(300'000, '#') + "\n");
  // Only the profile archive gets a reply of its own, so that the cancel falls within its
  // download. An empty result leaves other paths, such as the manifest, to the feed.
  f.feed->hook = [&](const std::string& path, const std::string&) -> std::optional<test::ServedReply> {
    if (path != "/profile.zip") return std::nullopt;
    return test::ServedReply{200, "OK", {}, f.feed->profile_zip, false, 100'000, true};
  };
  make_profile(f.py / "c", true);
  make_profile(f.py / "c.legacy", true);
  // Stays empty if the cancel was never called, which differs from a cancel that was turned down.
  // The thread writes it and the test reads it after the join.
  std::optional<bool> accepted;
  std::thread canceller([&] {
    // Waiting for the progress label ensures that there is a download to cancel; an earlier call
    // could find nothing running.
    EXPECT_TRUE(test::wait_until([&] { return f.saw("downloading Downloading CPU runtime..."); }, "the download to begin"));
    accepted = cancel_runtime_install(f.context.emit);
  });
  auto removed = f.remove("legacy-cpu");
  // Joins before any fatal check, because leaving the test with a joinable thread would end the
  // whole program.
  canceller.join();
  EXPECT_EQ(accepted, true);
  ASSERT_FALSE(removed);
  const std::string& report = removed.error().message();
  EXPECT_TRUE(report.starts_with("Runtime download cancelled.")) << report;
  EXPECT_TRUE(report.ends_with("\nInstaller log: " + f.log.string())) << report;
  EXPECT_NE(test::read_text(f.log).find("Operation: Delete runtime (legacy-cpu)\nRuntime download cancelled."), std::string::npos);
  EXPECT_FALSE(f.saw("cancelled Runtime download cancelled. You can resume it later.")) << "no cancelled event of its own";
  // The cancel came before the install reached the point where it stops the engine, so there is no
  // "stop", yet the failure path still asks for a start.
  EXPECT_EQ(f.engine, std::vector<std::string>{"start"});
  EXPECT_TRUE(profile_has_torch(f.py, "c")) << "the current profile is untouched";
  EXPECT_TRUE(profile_has_torch(f.py, "c.legacy")) << "the older runtime is kept";
  EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::Idle);
}

// An install that reports success is not taken at its word: the current profile is examined again,
// and the older runtime goes only if the new one is complete and free of Torch. The real installer
// is replaced through the third argument to produce such results.
TEST(DeleteLegacyRuntime, AnInstallThatLeavesNoUsableCurrentProfileKeepsTheOlderRuntime) {
  struct Case {
    const char* what;
    const char* selection;
    const char* profile;
    std::function<void(const fs::path& profile)> install;  // what the install leaves behind
  } cases[] = {
      {"still with Torch", "legacy-cpu", "c", [](const fs::path& profile) { make_profile(profile, true); }},
      {"incomplete", "legacy-cuda", "g",
       [](const fs::path& profile) {
         make_profile(profile);
         fs::remove(profile / kSite / "numpy/__init__.py");
       }},
  };
  for (const auto& c : cases) {
    RemovalFixture f;
    make_profile(f.py / c.profile, true);
    make_profile(f.py / (std::string(c.profile) + ".legacy"), true);
    std::vector<std::string> installs;
    // The coroutine reaches its captures through this lambda object, so the object and what it
    // refers to must outlive the run; run_task finishes within the same round of the loop. The
    // selection is taken by value, which keeps it valid across the suspensions.
    const CurrentRuntimeInstall install = [&](const InstallerContext& context,
                                              std::string selection) -> asio::awaitable<Result<RuntimeSetupStatus>> {
      installs.push_back(selection);
      // Behaves like the real install, which stops the engine itself. That explains the "stop"
      // expected below; the "start" comes from the removal's failure path.
      if (context.stop_engine) co_await context.stop_engine();
      fs::remove_all(f.py / c.profile);
      c.install(f.py / c.profile);
      // Success is returned on purpose, so only the check of the resulting profile can lead to the
      // failure.
      co_return co_await collect_runtime_status(context);
    };
    auto removed = test::run_task(delete_legacy_runtime(f.context, c.selection, install));
    ASSERT_FALSE(removed) << c.what;
    // The older selection is translated into the current one to install: "legacy-cpu" asks for
    // "python-cpu" and "legacy-cuda" for "python-cuda", exactly once each.
    EXPECT_EQ(installs, std::vector<std::string>{std::string(c.profile) == "c" ? "python-cpu" : "python-cuda"}) << c.what;
    const std::string& report = removed.error().message();
    EXPECT_TRUE(report.starts_with(std::string(kCurrentHostMissing) + "\nInstaller log: ")) << c.what << ": " << report;
    EXPECT_NE(test::read_text(f.log).find(std::string("Operation: Delete runtime (") + c.selection + ")"), std::string::npos);
    EXPECT_TRUE(profile_has_torch(f.py, std::string(c.profile) + ".legacy")) << c.what << ": the older runtime is kept";
    EXPECT_EQ(f.engine, (std::vector<std::string>{"stop", "start"})) << c.what;
    EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::Idle);
  }
}

}  // namespace
}  // namespace quenari::installer
