/*
 * Chooses the Python interpreter and overlay folders for the engine and tests them with short
 * Python programs. Selection looks only at what is on disk, in an order that depends on whether
 * NVIDIA is present; the probes start a program and go by its exit code. Child processes started
 * from coroutines run on the blocking pool, so the worker threads stay free. check_common_runtime
 * blocks its caller, which is why the background check calls it from that pool.
 */
#include "engine/discovery.hpp"

#include <vector>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "core/runtime_layout.hpp"
#include "engine/backend_state.hpp"
#include "engine/environment.hpp"
#include "platform/process.hpp"

namespace quenari::engine {
namespace fs = std::filesystem;

namespace {

auto log() { return logging::get("quenari_windows::python_sidecar"); }

using files::is_file;
bool path_exists(const fs::path& path) { return files::exists(path); }

/// Runs one check program; the failure message, or nothing on success.
std::optional<std::string> run_check(const fs::path& interpreter, const std::string& program,
                                     const std::optional<fs::path>& working_dir, const std::string& which) {
  platform::ProcessOptions options;
  options.program = interpreter;
  options.args = {"-c", program};
  options.working_dir = working_dir;
  auto run = platform::run_captured(options);
  if (!run) return "failed to start " + which + " Python runtime check: " + run.error().message();
  // A failed start and a bad exit give different messages; the second carries Python's stderr,
  // such as an import traceback, when it isn't blank.
  if (run->status.exited && run->status.code == 0) return std::nullopt;
  const std::string err = text::trim(text::sanitize_utf8(run->err));
  std::string message = which + " Python runtime is missing required packages";
  if (!err.empty()) message += ": " + err;
  return message;
}

}  // namespace

// Both names are returned, so callers can fall back to the second: without NVIDIA the Common pair
// is c, then g.
std::pair<std::string, std::string> runtime_profile_letters(ProfileKind kind, bool nvidia) {
  if (kind == ProfileKind::Common) return nvidia ? std::pair{"g", "c"} : std::pair{"c", "g"};
  return nvidia ? std::pair{"qg", "qc"} : std::pair{"qc", "qg"};
}

// Looks for files without starting Python. A profile with no site-packages counts as complete
// here, so a caller that needs proof of a package has to test the folder itself, as the torch pass
// of find_common_python does.
bool has_core_python_packages(const fs::path& interpreter) {
  const auto site = layout::python_site_packages(interpreter);
  if (!site || !path_exists(*site)) return true;
  for (const char* package : {"fastapi/__init__.py", "uvicorn/__init__.py", "pydantic/__init__.py", "soundfile.py",
                              "numpy/__init__.py", "huggingface_hub/__init__.py"}) {
    if (!path_exists(*site / package)) return false;
  }
  return true;
}

asio::awaitable<bool> nvidia_present(const EngineTiming& timing) {
  // Without the program there is nothing to retry.
  if (!platform::find_program("nvidia-smi")) co_return false;
  for (int attempt = 1; attempt <= timing.gpu_probe_attempts; ++attempt) {
    platform::ProcessOptions options;
    options.program = "nvidia-smi";
    options.args = {"-L"};
    const auto limit = timing.gpu_probe_limit;
    auto status = co_await task_runtime().run_blocking([&options, limit] { return platform::run_with_limit(options, limit); });
    if (status && status->exited && status->code == 0) co_return true;
    // The pause falls between tries only: with the default timing, three probes of about 4000 ms
    // at most and two pauses of 1000 ms.
    if (attempt < timing.gpu_probe_attempts) co_await sleep_for(timing.gpu_probe_pause);
  }
  co_return false;
}

// Builds one ordered candidate list and goes through it twice. The first pass also wants torch,
// the second takes any interpreter that passes the core check, so torch in a later profile wins
// over an earlier profile without it.
Result<fs::path> find_common_python(const DataRootFn& data_root, bool nvidia) {
  std::vector<fs::path> candidates;
  if (auto py = layout::python_runtimes_root(data_root)) {
    const auto [first, second] = runtime_profile_letters(ProfileKind::Common, nvidia);
    // With NVIDIA the folders come as g, g.legacy, c, c.legacy, each with two interpreter places,
    // so eight candidates.
    for (const std::string& name : {first, second}) {
      for (const std::string& folder : {name, name + ".legacy"}) {
        for (const fs::path& interpreter : layout::profile_interpreters(*py / folder)) candidates.push_back(interpreter);
      }
    }
  }
  for (const auto& candidate : candidates) {
    const auto site = layout::python_site_packages(candidate);
    if (path_exists(candidate) && has_core_python_packages(candidate) && site && is_file(*site / "torch" / "__init__.py")) {
      return candidate;
    }
  }
  for (const auto& candidate : candidates) {
    if (path_exists(candidate) && has_core_python_packages(candidate)) return candidate;
  }
  // When the runtimes root can't be resolved, the list is empty and both passes do nothing; a data
  // root error is then reported in place of the general message.
  auto root = data_root();
  if (!root) return fail(root.error());
  return fail("No usable Quenari Python runtime was found under " + (*root / "py").string() +
              ". Run Install Runtime again.");
}

// Python started with -c puts the current folder on sys.path by default, so working_dir takes part
// in what can be imported. Anything but a normal exit with code 0 reads as not importable, a
// failed start included.
asio::awaitable<bool> python_module_importable(const fs::path& interpreter, const fs::path& working_dir,
                                               const std::string& module, const EngineTiming& timing) {
  platform::ProcessOptions options;
  options.program = interpreter;
  options.args = {"-c", "import " + module};
  options.working_dir = working_dir;
  const auto limit = timing.import_probe_limit;
  auto status = co_await task_runtime().run_blocking([&options, limit] { return platform::run_with_limit(options, limit); });
  co_return status && status->exited && status->code == 0;
}

// Goes by the folder's existence and doesn't look inside; the first name found wins. A data root
// that can't be resolved reads as no overlay.
std::optional<fs::path> find_qwen_overlay(const DataRootFn& data_root, bool nvidia) {
  auto root = data_root();
  if (!root) return std::nullopt;
  const auto [first, second] = runtime_profile_letters(ProfileKind::Qwen, nvidia);
  for (const std::string& name : {first, second}) {
    std::error_code ec;
    if (fs::is_directory(*root / "py" / name, ec)) return *root / "py" / name;
  }
  return std::nullopt;
}

// The overlay is optional, so a missing resource and a missing pocket-tts folder both give nothing
// rather than an error.
std::optional<fs::path> pocket_tts_overlay() {
  auto overlays = resolve_app_resource("python-overlays");
  if (!overlays) return std::nullopt;
  std::error_code ec;
  if (fs::is_directory(*overlays / "pocket-tts", ec)) return *overlays / "pocket-tts";
  return std::nullopt;
}

std::optional<std::string> check_common_runtime(const DataRootFn& data_root, const fs::path& interpreter) {
  auto backend = resolve_app_resource("backend");
  if (!backend) return backend.error().message();
  auto core = core_resource_root();
  if (!core) return core.error().message();
  auto runtime = data_folder(data_root, "runtime", "failed to create backend runtime directory");
  if (!runtime) return runtime.error().message();
  Json paths = Json::array();
  // The order matters: the slice assignment puts the whole list ahead of Python's own entries. A
  // JSON array of strings also reads as a Python list, with quotes and backslashes already
  // escaped.
  for (const auto& p : backend_search_paths(*backend, *core, interpreter, pocket_tts_overlay())) {
    paths.push_back(text::sanitize_utf8(p.string()));
  }
  // The engine runs on the standard library: importing its server module
  // loads everything it needs, so what fails here would fail its start.
  const std::string program = "import sys; sys.path[:0] = " + paths.dump() + "; import quenari_backend.server";
  return run_check(interpreter, program, *runtime, "common");
}

void spawn_runtime_import_check(const DataRootFn& data_root, fs::path interpreter, std::optional<fs::path> qwen_overlay) {
  // The values go in as parameters, not captures: the coroutine frame keeps its parameters, while
  // the lambda object is gone after this statement.
  task_runtime().spawn([](DataRootFn data_root, fs::path interpreter,
                          std::optional<fs::path> qwen_overlay) -> asio::awaitable<void> {
    co_await task_runtime().run_blocking([&] {
      if (auto failure = check_common_runtime(data_root, interpreter)) {
        log()->warn("bundled common Python runtime check failed: {}", *failure);
      }
      if (qwen_overlay) {
        // The overlay goes to the front of sys.path, so its packages win over the interpreter's
        // own. transformers 4.57.1 exits with 0 and 4.58.0 with 2, which is logged as a failed
        // check just like an import error.
        const std::string program = "import sys; sys.path.insert(0, r'''" + qwen_overlay->string() +
                                    "'''); import torch, torchaudio, transformers, soundfile, librosa, accelerate; "
                                    "raise SystemExit(0 if transformers.__version__.startswith('4.57.') else 2)";
        if (auto failure = run_check(interpreter, program, std::nullopt, "Qwen")) {
          log()->warn("bundled Qwen Python runtime check failed: {}", *failure);
        }
      }
      // run_blocking doesn't accept work that returns void.
      return 0;
    });
  }(data_root, std::move(interpreter), std::move(qwen_overlay)));
}

}  // namespace quenari::engine
