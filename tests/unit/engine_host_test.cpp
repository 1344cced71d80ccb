/*
 * Tests the host side of the Python speech engine: choosing a port, building its environment,
 * finding an interpreter, starting, supervising and stopping the process, speech requests and log
 * handling. Shell scripts in a temporary folder stand in for interpreters and tools, and one test
 * runs the real engine through a whole life cycle. Coroutines are driven to their end by run_task,
 * with a BackendState carrying child, job and port from one call to the next. Some tests replace
 * PATH for the whole process and put it back at the end.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/http_client.hpp"
#include "core/runtime_layout.hpp"
#include "engine/backend_state.hpp"
#include "engine/discovery.hpp"
#include "engine/environment.hpp"
#include "engine/launch.hpp"
#include "engine/speech_commands.hpp"
#include "engine/supervision.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

using namespace quenari;
using namespace quenari::engine;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

/// A listening socket held for the test's lifetime.
class BusyPort {
 public:
  // Port 0 lets the kernel pick a free port. Any other number may already be taken, so callers
  // that pass one have to look at ok().
  explicit BusyPort(std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // listen is skipped when bind fails, and ok_ then stays false.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(fd_, 4) == 0;
    // Reads the address back, because with port 0 the number is known only after bind.
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~BusyPort() { ::close(fd_); }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

/// Downloads the Kokoro speech model into the running engine's model folder
/// (the engine speaks only with a model whose files are there).
::testing::AssertionResult download_kokoro(std::uint16_t port) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string request =
      R"({"model_key":"kokoro","model_id":"hexgrad/Kokoro-82M","files":["config.json","kokoro-v1_0.pth","voices/*.pt"],)"
      R"("storage_layout":"huggingFaceHubCache"})";
  auto started = http::send(http::post_json(base + "/v1/model-downloads", request));
  if (!started || started->status != 200) return ::testing::AssertionFailure() << "the download did not start";
  std::string last;
  // Polls until the state is something other than "downloading". A failed request or an unreadable
  // body also ends the wait, so the text in last decides afterwards whether the download
  // succeeded.
  auto finished = test::wait_until(
      [&] {
        auto status = http::send(http::post_json(base + "/v1/model-downloads/status", "[" + request + "]"));
        last = status ? status->body : status.error().message();
        // With exceptions switched off, a body that is not JSON gives a discarded value. It is no
        // array, so the condition below becomes true and the polling stops.
        const Json found = status ? Json::parse(status->body, nullptr, false) : Json();
        return !(found.is_array() && !found.empty() && found[0].value("state", "") == "downloading");
      },
      "the download of the Kokoro model", test::kPatience, 100ms);
  if (!finished) return finished << " (last status: " << last << ")";
  if (last.find("\"downloaded\"") == std::string::npos) return ::testing::AssertionFailure() << last;
  return ::testing::AssertionSuccess();
}

// The file needs the execute permission and the #! line, since the code under test starts it
// directly as a program.
void write_script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  quenari::test::write_text(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

EngineContext context_for(const fs::path& root) {
  EngineContext context{[root]() -> Result<fs::path> { return root; }, {}};
  context.timing.health_pause = 20ms;
  context.timing.health_attempts = 50;
  context.timing.health_request_limit = 300ms;
  context.timing.unload_limit = 300ms;
  context.timing.stop_pause = 10ms;
  context.timing.import_probe_limit = 300ms;
  return context;
}

// Signal 0 delivers nothing and only checks that the process exists. A process that has ended but
// was not yet waited for still counts, so a false result after a stop also shows that the child
// was reaped.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

/// The app's own timing: a real engine gets as long to start and stop as it
/// gets in the app, which a busy machine needs.
EngineContext real_engine_context(const fs::path& root) {
  return EngineContext{[root]() -> Result<fs::path> { return root; }, {}};
}

/// A port that was free a moment ago.
std::uint16_t unused_port() { return BusyPort().port(); }

}  // namespace

TEST(EnginePort, ChoiceTable) {
  EXPECT_EQ(choose_backend_port(std::uint16_t{0}).error().message(), "Local API port must be between 1 and 65535");
  // Keeps the port taken while the choice is made, so the refusal does not depend on what else
  // runs on the machine.
  BusyPort busy;
  ASSERT_TRUE(busy.ok());
  EXPECT_EQ(choose_backend_port(busy.port()).error().message(),
            "Local API port " + std::to_string(busy.port()) + " is already in use");
  const std::uint16_t free_port = unused_port();
  EXPECT_EQ(*choose_backend_port(free_port), free_port);

  // Without a request: 18766 when free, else some other free port.
  BusyPort default_port(kDefaultBackendPort);
  auto chosen = choose_backend_port(std::nullopt);
  ASSERT_TRUE(chosen.has_value());
  // When this bind failed, the test does not hold the default port itself and makes no claim about
  // the choice.
  if (default_port.ok()) {
    EXPECT_NE(*chosen, kDefaultBackendPort);
  }
}

TEST(EngineEnvironment, SearchPathsLaunchCodeAndPath) {
  quenari::test::TempDir tmp;
  const fs::path py = tmp.path() / "py";
  // The chosen interpreter belongs to g.legacy, which has no sentencepiece, while the sibling g
  // has it. The expected list therefore ends with both folders, the interpreter's own first, so
  // that g only fills gaps.
  fs::create_directories(py / "g.legacy" / "lib" / "python3.11" / "site-packages");
  fs::create_directories(py / "g" / "lib" / "python3.11" / "site-packages" / "sentencepiece");
  quenari::test::write_text(py / "g" / "lib" / "python3.11" / "site-packages" / "sentencepiece" / "__init__.py", "");
  const auto paths = backend_search_paths("/res/backend", "/res/Core", py / "g.legacy" / "bin" / "python", std::nullopt);
  const std::vector<fs::path> expected{
      "/res/backend",       "/res/Core/Chatterbox", "/res/Core/Chatterbox/src", "/res/Core/Kokoro",
      "/res/Core/OmniVoice", "/res/Core/Qwen3 TTS", "/res/Core/Vibevoice",
      py / "g.legacy" / "lib" / "python3.11" / "site-packages",
      py / "g" / "lib" / "python3.11" / "site-packages",  // sentencepiece from the current profile
  };
  EXPECT_EQ(paths, expected);
  // The profile root is found with the interpreter in a bin folder and with the interpreter
  // directly in the profile.
  EXPECT_EQ(layout::python_profile_root(py / "c" / "bin" / "python"), py / "c");
  EXPECT_EQ(layout::python_profile_root(py / "c" / "python"), py / "c");

  // The folders are written as quoted strings with escapes, so a quote in a folder name cannot end
  // the Python literal. Assigning to sys.path[:0] puts them in front of the interpreter's own
  // entries.
  const std::string code = backend_launch_code({"/a/b", "/c \"d\""}, 18766);
  EXPECT_EQ(code,
            "import runpy, sys; sys.path[:0] = [\"/a/b\",\"/c \\\"d\\\"\"]; sys.argv = ['quenari_backend.server', "
            "'--host', '127.0.0.1', '--port', '18766']; runpy.run_module('quenari_backend.server', run_name='__main__')");
  EXPECT_EQ(backend_python_path({"/a", "/b"}), "/a:/b");

  const char* saved = std::getenv("PATH");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::string old_path = saved ? saved : "";
  ::setenv("PATH", "/usr/bin:/opt/ffmpeg/", 1);
  // The entry with a trailing slash counts as the same folder, so PATH stays as it is and the
  // folder is not added twice.
  EXPECT_EQ(path_with_dir("/opt/ffmpeg"), "/usr/bin:/opt/ffmpeg/");
  EXPECT_EQ(path_with_dir("/srv/bin"), "/srv/bin:/usr/bin:/opt/ffmpeg/");
  ::setenv("PATH", "", 1);
  // No colon may be left over here: an empty PATH entry means the current directory.
  EXPECT_EQ(path_with_dir("/srv/bin"), "/srv/bin");
  ::setenv("PATH", old_path.c_str(), 1);
}

TEST(EngineEnvironment, TheEngineVariablesInOrder) {
  EngineEnvironmentInput input;
  input.python_path = "/res/backend:/x";
  input.core = "/res/Core";
  input.mac_resources = "/res/mac-resources";
  input.ffmpeg = "/data/bin/ffmpeg";
  input.path = "/data/bin:/usr/bin";
  input.folders = {"/data/models", "/data/voices", "/data/models/hub", "/data/logs",
                   "/data/runtime", "/data/cache", "/data/cache/numba", "/data/cache/matplotlib"};
  input.native_runtime_root = "/data/runtime/native";
  input.interpreter = "/data/py/g/bin/python";

  // Joins each pair to NAME=value, so one vector comparison covers names, values and order.
  auto names = [](const auto& env) {
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
  };
  // Without torch or onnxruntime: the engine families are switched off.
  const auto plain = names(backend_environment(input));
  const std::vector<std::string> expected_plain{
      "PYTHONPATH=/res/backend:/x", "QUENARI_CORE_ROOT=/res/Core", "QUENARI_SAMPLE_ROOT=/res/Core",
      "QUENARI_MAC_RESOURCE_ROOT=/res/mac-resources", "QUENARI_FFMPEG_PATH=/data/bin/ffmpeg",
      "PATH=/data/bin:/usr/bin", "QUENARI_MODEL_STORAGE_ROOT=/data/models", "QUENARI_VOICE_STORAGE_ROOT=/data/voices",
      "QUENARI_OUTPUT_ROOT=/data/runtime", "QUENARI_NATIVE_RUNTIME_ROOT=/data/runtime/native",
      "QUENARI_LOG_DIR=/data/logs", "QUENARI_CACHE_ROOT=/data/cache", "HF_HOME=/data/models",
      "HUGGINGFACE_HUB_CACHE=/data/models/hub", "HF_HUB_CACHE=/data/models/hub",
      "TRANSFORMERS_CACHE=/data/models/hub", "NUMBA_CACHE_DIR=/data/cache/numba",
      "MPLCONFIGDIR=/data/cache/matplotlib", "XDG_CACHE_HOME=/data/cache", "HF_HUB_DISABLE_XET=1",
      "HF_HUB_DISABLE_SYMLINKS_WARNING=1", "PYTHONUTF8=1", "PYTHONIOENCODING=utf-8", "PYTHONUNBUFFERED=1",
      "QUENARI_ALLOW_LEGACY_FALLBACK=0", "QUENARI_DISABLE_TORCH_ENGINES=1", "QUENARI_DISABLE_ONNXRUNTIME_ENGINES=1",
      "QUENARI_DEBUG=0"};
  EXPECT_EQ(plain, expected_plain);

  // Everything present: all 31 variables.
  input.torch_importable = true;
  input.onnxruntime_importable = true;
  input.qwen_overlay = "/data/py/qg";
  input.pocket_tts_overlay = "/res/python-overlays/pocket-tts";
  const auto full = names(backend_environment(input));
  // The plain list has 28 entries. The two DISABLE switches fall away and three paths are added:
  // 28 - 2 + 3 = 29. Being an assertion, it also guards the indexes up to 28 below.
  ASSERT_EQ(full.size(), 29u);
  // The 24 entries before this one are the same in both lists, so index 24 is where the plain list
  // has the value 0.
  EXPECT_EQ(full[24], "QUENARI_ALLOW_LEGACY_FALLBACK=1");
  EXPECT_EQ(full[25], "QUENARI_QWEN_PYTHON=/data/py/g/bin/python");
  EXPECT_EQ(full[26], "QUENARI_QWEN_OVERLAY_PATH=/data/py/qg");
  EXPECT_EQ(full[27], "QUENARI_POCKET_TTS_OVERLAY_PATH=/res/python-overlays/pocket-tts");
  EXPECT_EQ(full[28], "QUENARI_DEBUG=0");
}

TEST(EngineDiscovery, ProfilePreferenceAndCorePackages) {
  quenari::test::TempDir tmp;
  const fs::path root = tmp.path();
  const DataRootFn data_root = [root]() -> Result<fs::path> { return root; };
  auto site = [&](const std::string& profile) { return root / "py" / profile / "lib" / "python3.11" / "site-packages"; };
  // complete adds the packages of the core check, with soundfile as a single module file and the
  // others as package folders. torch is separate, because it affects only the preference between
  // complete profiles.
  auto make_profile = [&](const std::string& profile, bool complete, bool torch) {
    write_script(root / "py" / profile / "bin" / "python", "exit 0\n");
    fs::create_directories(site(profile));
    if (complete) {
      for (const char* pkg : {"fastapi", "uvicorn", "pydantic", "numpy", "huggingface_hub"}) {
        fs::create_directories(site(profile) / pkg);
        quenari::test::write_text(site(profile) / pkg / "__init__.py", "");
      }
      quenari::test::write_text(site(profile) / "soundfile.py", "");
    }
    if (torch) {
      fs::create_directories(site(profile) / "torch");
      quenari::test::write_text(site(profile) / "torch" / "__init__.py", "");
    }
  };

  EXPECT_EQ(find_common_python(data_root, true).error().message(),
            "No usable Quenari Python runtime was found under " + (root / "py").string() + ". Run Install Runtime again.");

  make_profile("g", true, false);
  make_profile("c", true, true);
  make_profile("c.legacy", false, true);  // incomplete: never chosen
  EXPECT_EQ(*find_common_python(data_root, true), root / "py" / "c" / "bin" / "python");   // torch wins
  // Now g and c are equally complete and neither has torch, so the flag alone decides. The
  // c.legacy profile still has torch, but it lacks the core packages and stays out.
  fs::remove_all(site("c") / "torch");
  EXPECT_EQ(*find_common_python(data_root, true), root / "py" / "g" / "bin" / "python");   // NVIDIA order
  EXPECT_EQ(*find_common_python(data_root, false), root / "py" / "c" / "bin" / "python");  // CPU order

  // A profile without site-packages passes the core check.
  write_script(root / "bare" / "bin" / "python", "exit 0\n");
  // The check looks at the folders and not at imports: without a site-packages folder there is
  // nothing to find missing. The c.legacy profile has the folder without the packages and fails.
  EXPECT_TRUE(has_core_python_packages(root / "bare" / "bin" / "python"));
  EXPECT_FALSE(has_core_python_packages(root / "py" / "c.legacy" / "bin" / "python"));

  fs::create_directories(root / "py" / "qc");
  // With the flag set, qg is preferred, but qc serves as long as qg does not exist. Without the
  // flag the answer stays qc even when both are there.
  EXPECT_EQ(find_qwen_overlay(data_root, true), root / "py" / "qc");
  fs::create_directories(root / "py" / "qg");
  EXPECT_EQ(find_qwen_overlay(data_root, true), root / "py" / "qg");
  EXPECT_EQ(find_qwen_overlay(data_root, false), root / "py" / "qc");
}

TEST(EngineDiscovery, ProbesWithFakePrograms) {
  quenari::test::TempDir tmp;
  // Placed first in PATH, so a fake nvidia-smi written here hides an installed one.
  const fs::path bin = tmp.path() / "bin";
  const char* saved = std::getenv("PATH");
  const std::string old_path = saved ? saved : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  // Probes that answer get all the time a busy machine needs; probes that hang meet short limits.
  EngineTiming timing;
  timing.gpu_probe_limit = test::kPatience;
  timing.gpu_probe_pause = 10ms;
  timing.import_probe_limit = test::kPatience;
  EngineTiming hang_timing = timing;
  hang_timing.gpu_probe_attempts = 1;
  hang_timing.gpu_probe_limit = 2s;  // time enough to note its id first
  hang_timing.import_probe_limit = 300ms;

  // No nvidia-smi at all: absent at once, without the pauses between tries.
  EngineTiming long_pauses = timing;
  // A single pause would already use up the whole time allowed below, so the time check fails if
  // the absent program were tried again.
  long_pauses.gpu_probe_pause = test::kPatience;
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(test::run_task(nvidia_present(long_pauses)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, test::kPatience);

  // Fails twice, then answers: present on the third try.
  write_script(bin / "nvidia-smi",
               "n=$(cat " + (tmp.path() / "count").string() + " 2>/dev/null || echo 0); n=$((n+1)); echo $n > " +
                   (tmp.path() / "count").string() + "; [ $n -ge 3 ]\n");
  EXPECT_TRUE(test::run_task(nvidia_present(timing)));
  // Exactly three calls: trying ends with the first success.
  EXPECT_EQ(quenari::test::read_text(tmp.path() / "count"), "3\n");

  // A probe that hangs is killed at its limit and counts as absent.
  write_script(bin / "nvidia-smi", "echo $$ > " + (tmp.path() / "pid").string() + "; exec sleep 300\n");
  EXPECT_FALSE(test::run_task(nvidia_present(hang_timing)));
  const std::string noted = quenari::test::read_text(tmp.path() / "pid");
  ASSERT_FALSE(noted.empty()) << "the probe was stopped before it started";
  EXPECT_FALSE(process_alive(std::stoi(noted)));

  // Import probes: exit code 0 only.
  write_script(bin / "fakepython", "case \"$2\" in 'import torch') exit 0;; 'import slow') exec sleep 300;; *) exit 1;; esac\n");
  EXPECT_TRUE(test::run_task(python_module_importable(bin / "fakepython", tmp.path(), "torch", timing)));
  EXPECT_FALSE(test::run_task(python_module_importable(bin / "fakepython", tmp.path(), "onnxruntime", timing)));
  EXPECT_FALSE(test::run_task(python_module_importable(bin / "fakepython", tmp.path(), "slow", hang_timing)));
  // An interpreter that cannot be started counts as a module that cannot be imported.
  EXPECT_FALSE(test::run_task(python_module_importable(bin / "missing", tmp.path(), "torch", timing)));
  ::setenv("PATH", old_path.c_str(), 1);
}

TEST(EngineDiscovery, RuntimeCheckImportsWhatTheEngineNeeds) {
  quenari::test::TempDir tmp;
  const DataRootFn data_root = [&tmp]() -> Result<fs::path> { return tmp.path(); };
  // The development runtime: Debian's interpreter with the standard library only.
  fs::create_directories(tmp.path() / "py" / "c" / "bin");
  // This profile has no site-packages folder, so the folder check has nothing to object to and the
  // import check decides.
  fs::create_symlink("/usr/bin/python3", tmp.path() / "py" / "c" / "bin" / "python");
  write_script(tmp.path() / "broken" / "bin" / "python",
               "echo \"ModuleNotFoundError: No module named 'wave'\" >&2; exit 1\n");
  struct Case {
    fs::path interpreter;
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases{
      {tmp.path() / "py" / "c" / "bin" / "python", std::nullopt},
      {tmp.path() / "broken" / "bin" / "python",
       "common Python runtime is missing required packages: ModuleNotFoundError: No module named 'wave'"},
  };
  // No value means a usable runtime; otherwise the text carries what the interpreter wrote to
  // stderr.
  for (const auto& c : cases) {
    EXPECT_EQ(check_common_runtime(data_root, c.interpreter), c.failure) << c.interpreter;
  }
  const auto missing = check_common_runtime(data_root, tmp.path() / "none" / "python");
  ASSERT_TRUE(missing.has_value());
  // Only the beginning is compared, since the system's own wording follows it.
  EXPECT_TRUE(missing->starts_with("failed to start common Python runtime check: ")) << *missing;
}

TEST(EngineLaunch, StartFailuresQuoteTheLogTail) {
  struct Case {
    std::string name;
    std::string script;
    int health_attempts;  // the early exit ends the wait by itself; the silent engine uses the attempts up
    std::string expected_start;
  };
  const std::vector<Case> cases{
      {"exits early", "echo 'Traceback: engine exploded' >&2; exit 1\n", 3000,
       "Python backend did not become ready: Python backend exited early with status exit code: 1. Backend log: "},
      {"never answers", "echo 'still loading' >&2; exec sleep 300\n", 60,
       "Python backend did not become ready: Python backend did not become ready. Backend log: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quenari::test::TempDir tmp;
    // The script ignores its arguments, so any import probe gets the same behaviour as the launch:
    // an immediate failure, or a hang that ends at import_probe_limit.
    write_script(tmp.path() / "py" / "c" / "bin" / "python", c.script);
    EngineContext context = context_for(tmp.path());
    context.timing.health_attempts = c.health_attempts;
    // With 60 tries the pauses of the silent engine come to 3 seconds. With 3000 tries they would
    // come to 150 seconds, so the early exit has to be noticed for that case to end in time.
    context.timing.health_pause = 50ms;
    auto state = new_backend_state();
    const auto started = std::chrono::steady_clock::now();
    auto result = test::run_task(start_python_backend(*state, std::nullopt, context));
    EXPECT_LT(std::chrono::steady_clock::now() - started, test::kPatience);
    ASSERT_FALSE(result.has_value());
    const std::string message = result.error().message();
    EXPECT_TRUE(message.starts_with(c.expected_start)) << message;
    EXPECT_NE(message.find((tmp.path() / "logs" / "backend.stderr.log").string()), std::string::npos);
    EXPECT_NE(message.find(". Last error: "), std::string::npos) << message;
    EXPECT_NE(message.find(c.name == "exits early" ? "Traceback: engine exploded" : "still loading"), std::string::npos)
        << message;
    // A failed start must not leave a port behind, or later calls would treat the engine as
    // running.
    EXPECT_FALSE(state->process.port.has_value());
    // The folders of the launch exist even though it failed.
    for (const char* folder : {"models", "voices", "logs", "runtime", "cache/numba", "cache/matplotlib"}) {
      EXPECT_TRUE(fs::is_directory(tmp.path() / folder)) << folder;
    }
  }
}

TEST(EngineLaunch, NoProfileFailsBeforeAnyProcess) {
  quenari::test::TempDir tmp;
  auto state = new_backend_state();
  auto result = test::run_task(start_python_backend(*state, std::nullopt, context_for(tmp.path())));
  ASSERT_FALSE(result.has_value());
  // The discovery error arrives without the "did not become ready" text, which belongs to engines
  // that were launched.
  EXPECT_EQ(result.error().message(),
            "No usable Quenari Python runtime was found under " + (tmp.path() / "py").string() + ". Run Install Runtime again.");
}

TEST(EngineLaunch, RealEngineStartsSpeaksAndStops) {
  quenari::test::TempDir tmp;
  fs::create_directories(tmp.path() / "py" / "c" / "bin");
  fs::create_symlink("/usr/bin/python3", tmp.path() / "py" / "c" / "bin" / "python");
  const EngineContext context = real_engine_context(tmp.path());
  auto state = new_backend_state();
  const std::uint16_t port = unused_port();

  auto status = test::run_task(start_python_backend(*state, port, context));
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(to_json(*status).dump(), "{\"running\":true,\"port\":" + std::to_string(port) +
                                         ",\"base_url\":\"http://127.0.0.1:" + std::to_string(port) + "\"}");
  // Noted now, because stopping removes the child from the state while the check afterwards still
  // needs the id.
  const pid_t engine = state->process.child->pid();
  EXPECT_TRUE(process_alive(engine));

  // A second start with the same port, or none, answers the running engine at once.
  EXPECT_EQ(test::run_task(start_python_backend(*state, std::nullopt, context))->port, port);

  // Has to come before the speech request, since the temporary data root starts without any model
  // files.
  ASSERT_TRUE(download_kokoro(port));
  auto speech = test::run_task(generate_speech(*state, GenerateRequest{"kokoro", "Hello from the host.", {}, {}, 1.0f}));
  ASSERT_TRUE(speech.has_value()) << speech.error().message();
  const fs::path wav = (*speech)["output_path"].get<std::string>();
  const std::string bytes = quenari::test::read_text(wav);
  // A plain WAV header takes 44 bytes, so a longer file holds samples as well. The header begins
  // with RIFF, followed by four bytes of size and then WAVE at offset 8.
  ASSERT_GT(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 4), "WAVE");
  EXPECT_GT((*speech)["duration_seconds"].get<double>(), 0.3);

  auto voices = test::run_task(list_voices(*state));
  ASSERT_TRUE(voices.has_value());
  EXPECT_TRUE((*voices)["data"].is_array());

  // A page's fetch: its connection stays open until the engine ends.
  const int page = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in engine_address{};
  engine_address.sin_family = AF_INET;
  engine_address.sin_port = htons(port);
  engine_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(page, reinterpret_cast<sockaddr*>(&engine_address), sizeof(engine_address)), 0);
  // HTTP/1.1 keeps a connection open unless one side asks to close it, and this request does not.
  const std::string fetch = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  ASSERT_EQ(::send(page, fetch.data(), fetch.size(), 0), static_cast<ssize_t>(fetch.size()));
  char answer[64];
  // Waiting for the first bytes makes sure that the engine has accepted the connection and is
  // serving it before the stop begins.
  ASSERT_GT(::recv(page, answer, sizeof(answer), 0), 0);

  // The state is passed as a parameter and not captured: a coroutine's captures live in the lambda
  // object, which its frame does not keep alive. The wrapper gives run_task a value to return.
  test::run_task([](BackendState& s, EngineTiming t) -> asio::awaitable<int> {
    co_await stop_python_backend(s, t);
    co_return 0;
  }(*state, context.timing));
  EXPECT_FALSE(state->process.port.has_value());
  EXPECT_FALSE(process_alive(engine));
  // Reads what is left of the answer until recv reports the end or an error, so the engine's side
  // is closed before the page closes its own.
  while (::recv(page, answer, sizeof(answer), 0) > 0) {
  }
  ::close(page);
  auto after = test::run_task(python_backend_status(*state));
  // With no engine the status falls back to the default port, not to the one used before.
  EXPECT_EQ(to_json(*after).dump(), R"({"running":false,"port":18766,"base_url":"http://127.0.0.1:18766"})");

  // The connections the engine closed linger on its port for a while; a new
  // engine starts there all the same, as after a reload of the interface.
  auto again = test::run_task(start_python_backend(*state, port, context));
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->port, port);
  test::run_task([](BackendState& s, EngineTiming t) -> asio::awaitable<int> {
    co_await stop_python_backend(s, t);
    co_return 0;
  }(*state, context.timing));
}

/// An engine stand-in: the profile's "python" answers HTTP on the port of its launch
/// code (any other call, such as an import probe, fails at once).
void write_http_engine(const fs::path& root) {
  // sed takes the digits after '--port' out of the launch code in $2, so a code ending in
  // '--port', '18766' gives 18766. Code without a port leaves the variable empty and exits with 1.
  // exec keeps the process id, so a signal sent to the child reaches the HTTP server itself. The
  // bare handler answers GET with an error status, which the start below still takes as a sign of
  // life.
  write_script(root / "py" / "c" / "bin" / "python",
               "port=$(printf '%s' \"$2\" | sed -n \"s/.*'--port', '\\([0-9]*\\)'.*/\\1/p\")\n"
               "[ -n \"$port\" ] || exit 1\n"
               "exec /usr/bin/python3 -c 'import http.server, sys; "
               "http.server.HTTPServer((\"127.0.0.1\", int(sys.argv[1])), http.server.BaseHTTPRequestHandler).serve_forever()' "
               "\"$port\"\n");
}

/// The events the engine host sent, as they come.
struct SentEvents {
  // Guards sent, because events may arrive from another thread while the test is reading.
  std::mutex mutex;
  std::vector<std::pair<std::string, OrderedJson>> sent;
  EventEmitter emitter() {
    // Captures this, so the object must stay in place and outlive each context that holds the
    // emitter.
    return [this](const std::string& name, const OrderedJson& payload) {
      std::lock_guard lock(mutex);
      sent.emplace_back(name, payload);
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return sent.size();
  }
  std::pair<std::string, OrderedJson> at(std::size_t index) {
    std::lock_guard lock(mutex);
    // Returns a copy made under the lock; a reference could dangle as soon as the next event makes
    // the vector grow.
    return sent.at(index);
  }
  /// Waits (generously) until `n` events came; a limit that runs out says so.
  bool wait_for(std::size_t n) {
    // Uses the steady clock, so a change of the system time neither shortens nor lengthens the
    // wait. Running out records a failure and returns false, and the caller's assertion then ends
    // the test.
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      if (count() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "waited 30 s for event " << n << " from the engine host; " << count() << " came";
    return false;
  }
};

TEST(EngineSupervision, AnEngineThatEndsByItselfIsToldAtOnceAndForgotten) {
  quenari::test::TempDir tmp;
  write_http_engine(tmp.path());
  // Declared before the context and the state, so it is destroyed after them and the emitter does
  // not point to a dead object.
  SentEvents events;
  EngineContext context = context_for(tmp.path());
  // 1500 tries with pauses of 20 ms allow at least 30 seconds for the start.
  context.timing.health_attempts = 1500;  // a busy machine may take its time to start Python
  context.emit = events.emitter();
  auto state = new_backend_state();
  const std::uint16_t port = unused_port();
  auto stop = [&] {
    test::run_task([](BackendState& s, EngineTiming t) -> asio::awaitable<int> {
      co_await stop_python_backend(s, t);
      co_return 0;
    }(*state, context.timing));
  };

  // An engine stopped on purpose is told to nobody.
  ASSERT_TRUE(test::run_task(start_python_backend(*state, port, context)).has_value());
  stop();
  EXPECT_EQ(events.count(), 0u);

  // One that dies while idle is told with its port and how it ended, and forgotten.
  auto started = test::run_task(start_python_backend(*state, port, context));
  ASSERT_TRUE(started.has_value()) << started.error().message();
  const pid_t engine = state->process.child->pid();
  // Kills the engine without going through the host, so the state still counts it as running and
  // only supervision can notice the end.
  ASSERT_EQ(::kill(engine, SIGKILL), 0);
  ASSERT_TRUE(events.wait_for(1));
  const auto [name, payload] = events.at(0);
  EXPECT_EQ(name, "quenari://backend-exited");
  // SIGKILL is signal 9, and the status tells a death by signal apart from an exit code.
  EXPECT_EQ(payload.dump(), R"({"port":)" + std::to_string(port) + R"(,"status":"signal: 9"})");
  auto status = test::run_task(python_backend_status(*state));
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->running);

  // The next start brings a new engine up; the stopped one above was never told about, so this is event 2.
  ASSERT_TRUE(test::run_task(start_python_backend(*state, port, context)).has_value());
  ASSERT_EQ(::kill(state->process.child->pid(), SIGKILL), 0);
  ASSERT_TRUE(events.wait_for(2));
  // Two events for three started engines: the deliberate stop stays silent, and each killed engine
  // is told once.
  EXPECT_EQ(events.count(), 2u);
}

TEST(EngineStop, AnEngineThatIgnoresUnloadIsKilled) {
  quenari::test::TempDir tmp;
  // The kernel completes connections for a listening socket even though nobody accepts them, so
  // the unload request connects and then waits until its limit.
  BusyPort hung_listener;  // accepts connections, never answers
  quenari::test::write_text(tmp.path() / "engine.sh", "#!/bin/sh\nexec sleep 300\n");
  platform::ProcessOptions options;
  options.program = "/bin/sh";
  options.args = {(tmp.path() / "engine.sh").string()};
  options.own_process_group = true;
  auto child = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(child.has_value());
  const pid_t pid = child->pid();

  BackendState state;
  // The state is filled by hand, as if a start had succeeded, but with the port of the hung
  // listener and a child that knows nothing about unloading. The stop can therefore succeed only
  // by killing.
  state.process.job.emplace(pid);
  state.process.child = std::move(*child);
  state.process.port = hung_listener.port();
  EngineTiming timing;
  timing.unload_limit = 300ms;
  timing.stop_pause = 10ms;
  // An engine that were not killed would hold the stop for both waits.
  timing.kill_limit = test::kPatience;
  timing.exit_wait_limit = test::kPatience;
  const auto started = std::chrono::steady_clock::now();
  test::run_task([](BackendState& s, EngineTiming t) -> asio::awaitable<int> {
    co_await stop_python_backend(s, t);
    co_return 0;
  }(state, timing));
  EXPECT_LT(std::chrono::steady_clock::now() - started, test::kPatience);
  EXPECT_FALSE(process_alive(pid));
  // Child, job and port are all cleared, so that the state is ready for another start.
  EXPECT_FALSE(state.process.port || state.process.child || state.process.job);
}

TEST(EngineSpeech, RequestBodyAndDecoding) {
  // Optional fields that were not given are sent as null and not left out, and the keys keep a
  // fixed order.
  EXPECT_EQ(generate_request_body(GenerateRequest{"kokoro", "Hi", {}, {}, {}}),
            R"({"engine":"kokoro","text":"Hi","voice":null,"language":null,"speed":null})");
  // The speed is written in the short form of the float. Widened to double first, 1.1f would read
  // 1.100000023841858.
  EXPECT_EQ(generate_request_body(GenerateRequest{"kokoro", "Hi", "af_bella", "en", 1.1f}),
            R"({"engine":"kokoro","text":"Hi","voice":"af_bella","language":"en","speed":1.1})");
  // JSON has no infinity, so such a speed is sent as null, like a missing one.
  EXPECT_EQ(generate_request_body(GenerateRequest{"kokoro", "Hi", {}, {}, std::numeric_limits<float>::infinity()}),
            R"({"engine":"kokoro","text":"Hi","voice":null,"language":null,"speed":null})");
  // An array is read by position, in the order engine, text, voice, language, speed; null leaves
  // the voice empty and the integer 2 is accepted as a speed.
  auto from_array = decode_generate_request(Json::array({"kokoro", "Hi", nullptr, "en", 2}));
  ASSERT_TRUE(from_array.has_value());
  EXPECT_EQ(from_array->language, "en");
  EXPECT_EQ(decode_generate_request(Json{{"engine", "kokoro"}}).error().message(), "missing field `text`");
  EXPECT_EQ(decode_generate_request(Json{{"engine", "kokoro"}, {"text", 5}}).error().message(),
            "invalid type: integer `5`, expected a string");

  // No engine running: the request fails with the client's connection message
  // (only checked while nothing else holds the default port).
  if (!choose_backend_port(kDefaultBackendPort)) return;
  // Has no port, so the request goes to the default one.
  BackendState idle;
  auto refused = test::run_task(list_voices(idle));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("error sending request for url (http://127.0.0.1:18766/v1/voices)"))
      << refused.error().message();
}

TEST(EngineLog, TailOfTheLog) {
  quenari::test::TempDir tmp;
  const fs::path log = tmp.path() / kBackendLogFile;
  // A missing file and one with only white space both give just the path, without the "Last error"
  // part.
  EXPECT_EQ(backend_log_tail(tmp.path()), "Backend log: " + log.string());
  quenari::test::write_text(log, "  \n\n");
  EXPECT_EQ(backend_log_tail(tmp.path()), "Backend log: " + log.string());
  std::string long_text = "\xC3\xA9";  // a two-byte character at the cut
  // One accented character and 1599 letters make 1600 characters but 1601 bytes. The whole text
  // must survive and "head " must go, so the limit counts characters and not bytes.
  long_text += std::string(1599, 'x');
  quenari::test::write_text(log, "head " + long_text);
  EXPECT_EQ(backend_log_tail(tmp.path()), "Backend log: " + log.string() + ". Last error: " + long_text);

  // Only the end of the file is read: what lies before it, even bytes that are
  // not UTF-8, does not matter, and a character cut by the start is dropped.
  const std::string tail = "Traceback: the last words";
  // The tail has 25 characters, so the padding is 1600 - 25 - 2 = 1573 long. Euro sign, padding,
  // tail and line break fill the limit exactly, and the line break is trimmed only after the cut.
  const std::string padding(1600 - tail.size() - 2, 'y');  // 1600 characters with the euro sign and the line break
  quenari::test::write_text(log, "\xFF" + std::string(8 << 20, 'x') + "\xE2\x82\xAC" + padding + tail + "\n");
  EXPECT_EQ(backend_log_tail(tmp.path()), "Backend log: " + log.string() + ". Last error: \xE2\x82\xAC" + padding + tail);
  std::string euros;
  for (int i = 0; i < 3000; ++i) euros += "\xE2\x82\xAC";
  quenari::test::write_text(log, euros);
  // Of 3000 euro signs the last 1600 are kept. The 1400 in front take 3 bytes each, so the
  // expected text starts at byte 4200.
  EXPECT_EQ(backend_log_tail(tmp.path()), "Backend log: " + log.string() + ". Last error: " + euros.substr(1400 * 3));
}

TEST(EngineLog, TheLogKeepsOnePreviousFileAtItsSizeBound) {
  quenari::test::TempDir tmp;
  const fs::path log = tmp.path() / kBackendLogFile;
  const fs::path previous = tmp.path() / kBackendPreviousLogFile;
  quenari::test::write_text(previous, "the oldest log\n");
  quenari::test::write_text(log, "an earlier engine\n");

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Has to run beside the test: the loop below writes far more than a pipe holds and would block
  // if nobody read the other end.
  spawn_backend_log_pump(pipe_fds[0], log, "stderr");
  const std::string line = std::string(1023, 'l') + "\n";
  // At this length the log is moved aside twice. The first move replaces the oldest log, and the
  // second replaces the file that began with the earlier engine's line.
  const size_t lines = kBackendLogLimit / line.size() * 5 / 2;  // two and a half times the bound
  for (size_t i = 0; i < lines; ++i) ASSERT_EQ(::write(pipe_fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ASSERT_EQ(::write(pipe_fds[1], "the last line\n", 14), 14);
  ::close(pipe_fds[1]);
  const auto ends_with_last_line = [&] { return quenari::test::read_text(log).ends_with("the last line\n"); };
  // The pump works on its own time, so the sizes are compared only once the final line has arrived
  // in the file.
  EXPECT_TRUE(quenari::test::wait_until(ends_with_last_line, "the last line in the log"));
  EXPECT_LE(fs::file_size(log), kBackendLogLimit);
  // The log is moved aside once it has reached the bound, so the previous file is at least that
  // long and at most one line longer.
  EXPECT_LE(fs::file_size(previous), kBackendLogLimit + line.size());
  EXPECT_GE(fs::file_size(previous), kBackendLogLimit);
  // What came before the last two files is gone.
  EXPECT_FALSE(quenari::test::read_text(previous).starts_with("the oldest log"));
}
