// `delete_legacy_runtime` with fake compatibility profiles: refused
// selections, a missing folder, a linked folder, a current profile that still
// holds Torch and cannot be reinstalled, and the engine stopped before the
// removal and started again after a failure.

#include <gtest/gtest.h>

#include "installer/legacy_removal.hpp"
#include "installer/state_words.hpp"
#include "installer_support.hpp"
#include "task_support.hpp"

namespace quenari::installer {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSite = "lib/python3.11/site-packages";

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  test::write_text(path, "");
}

void make_profile(const fs::path& profile, bool torch = false) {
  touch(profile / "bin" / "python");
  for (const char* entry : {"fastapi/__init__.py", "uvicorn/__init__.py", "pydantic/__init__.py", "soundfile.py",
                            "numpy/__init__.py", "sentencepiece/__init__.py", "huggingface_hub/__init__.py"}) {
    touch(profile / kSite / entry);
  }
  if (torch) touch(profile / kSite / "torch/__init__.py");
}

struct RemovalFixture {
  test::TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path py = data / "py";
  fs::path log = data / "logs" / "runtime-install.log";
  test::FakePrograms programs{dir.path() / "fakebin"};
  test::ScopedEnv manifest{"QUENARI_RUNTIME_MANIFEST_URL", std::string()};
  std::vector<std::string> engine;
  InstallerContext context;

  RemovalFixture() {
    context.data_root = [this]() -> Result<fs::path> { return data; };
    context.clock = std::make_shared<test::FakeClock>();
    context.local_manifest_fallbacks = {};
    context.stop_engine = [this]() -> asio::awaitable<void> {
      engine.push_back("stop");
      co_return;
    };
    context.start_engine = [this]() -> asio::awaitable<void> {
      engine.push_back("start");
      co_return;
    };
    programs.add("nvidia-smi", "exit 9\n");
    programs.add("lspci", "exit 0\n");
    make_profile(py / "c");
  }

  Result<RuntimeSetupStatus> remove(const std::string& selection) {
    return test::run_task(delete_legacy_runtime(context, selection));
  }
};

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

TEST(DeleteLegacyRuntime, FailuresAreLoggedAndTheEngineStartsAgain) {
  struct Case {
    const char* what;
    const char* selection;
    std::function<void(RemovalFixture&)> arrange;
    std::string message;  // the report's first line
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
    EXPECT_TRUE(report.starts_with(c.message)) << c.what << ": " << report;
    EXPECT_TRUE(report.ends_with("\nInstaller log: " + f.log.string())) << c.what << ": " << report;
    EXPECT_NE(test::read_text(f.log).find(std::string("Operation: Delete runtime (") + c.selection + ")"), std::string::npos);
    EXPECT_EQ(f.engine, c.engine) << c.what;
    EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::Idle);
  }
  RemovalFixture f;
  make_profile(f.py / "c", true);
  make_profile(f.py / "c.legacy", true);
  ASSERT_FALSE(f.remove("legacy-cpu"));
  EXPECT_TRUE(fs::exists(f.py / "c.legacy" / kSite / "torch/__init__.py")) << "the older runtime is kept";
}

}  // namespace
}  // namespace quenari::installer
