/*
 * Turns a start request into a running child process with a recorded port, or into an error text
 * that carries the end of the engine log. The state lock is held from the first step until the
 * record is filled, so a second start waits and then finds the first one's port. Paths, folders
 * and import probes are gathered into one input, from which the child's variables are built. The
 * child, its job and its port stay in locals until a health request is answered, and only then
 * move into the record.
 */
#include "engine/launch.hpp"

#include "core/http_client.hpp"
#include "core/task_runtime.hpp"
#include "engine/discovery.hpp"
#include "engine/environment.hpp"
#include "engine/supervision.hpp"
#include "core/runtime_layout.hpp"
#include "platform/process.hpp"

namespace quenari::engine {
namespace fs = std::filesystem;

namespace {

// Stops at the first folder that fails; those made before it stay on disk.
Result<EngineFolders> prepare_folders(const DataRootFn& data_root) {
  EngineFolders f;
  struct Folder {
    const char* relative;
    const char* message;
    fs::path EngineFolders::*member;
  };
  // Each row ties a path to the field that receives it, so another folder needs a field and a row
  // here.
  static constexpr Folder kFolders[] = {
      {"models", "failed to create model storage directory", &EngineFolders::models},
      {"voices", "failed to create saved voice directory", &EngineFolders::voices},
      {"logs", "failed to create backend log directory", &EngineFolders::logs},
      {"runtime", "failed to create backend runtime directory", &EngineFolders::runtime},
      {"cache", "failed to create backend cache directory", &EngineFolders::cache},
      {"cache/numba", "failed to create Numba cache directory", &EngineFolders::numba},
      {"cache/matplotlib", "failed to create Matplotlib cache directory", &EngineFolders::matplotlib},
  };
  for (const Folder& folder : kFolders) {
    auto made = data_folder(data_root, folder.relative, folder.message);
    if (!made) return fail(made.error());
    f.*folder.member = *made;
  }
  f.hub = f.models / "hub";  // named, not created
  return f;
}

/// One health attempt: any HTTP answer means ready.
bool health_answers(std::uint16_t port, std::chrono::milliseconds limit) {
  http::Request request{"GET", "http://127.0.0.1:" + std::to_string(port) + "/health", std::nullopt, {}, limit};
  return http::send(request).has_value();
}

}  // namespace

// Optional variables are left out when they do not apply, not set to empty text. HF_HOME is the
// models folder and the hub variables name its "hub" subfolder, which is also where the Hugging
// Face library looks by default under HF_HOME.
std::vector<std::pair<std::string, std::string>> backend_environment(const EngineEnvironmentInput& in) {
  const EngineFolders& f = in.folders;
  std::vector<std::pair<std::string, std::string>> env{
      {"PYTHONPATH", in.python_path},
      {"QUENARI_CORE_ROOT", in.core.string()},
      {"QUENARI_SAMPLE_ROOT", in.core.string()},
      {"QUENARI_MAC_RESOURCE_ROOT", in.mac_resources.string()},
      {"QUENARI_FFMPEG_PATH", in.ffmpeg.string()},
      {"PATH", in.path},
      {"QUENARI_MODEL_STORAGE_ROOT", f.models.string()},
      {"QUENARI_VOICE_STORAGE_ROOT", f.voices.string()},
      {"QUENARI_OUTPUT_ROOT", f.runtime.string()},
      {"QUENARI_NATIVE_RUNTIME_ROOT", in.native_runtime_root.string()},
      {"QUENARI_LOG_DIR", f.logs.string()},
      {"QUENARI_CACHE_ROOT", f.cache.string()},
      {"HF_HOME", f.models.string()},
      {"HUGGINGFACE_HUB_CACHE", f.hub.string()},
      {"HF_HUB_CACHE", f.hub.string()},
      {"TRANSFORMERS_CACHE", f.hub.string()},
      {"NUMBA_CACHE_DIR", f.numba.string()},
      {"MPLCONFIGDIR", f.matplotlib.string()},
      {"XDG_CACHE_HOME", f.cache.string()},
      {"HF_HUB_DISABLE_XET", "1"},
      {"HF_HUB_DISABLE_SYMLINKS_WARNING", "1"},
      {"PYTHONUTF8", "1"},
      {"PYTHONIOENCODING", "utf-8"},
      {"PYTHONUNBUFFERED", "1"},
      {"QUENARI_ALLOW_LEGACY_FALLBACK", in.torch_importable ? "1" : "0"},
  };
  if (in.qwen_overlay) {
    env.emplace_back("QUENARI_QWEN_PYTHON", in.interpreter.string());
    env.emplace_back("QUENARI_QWEN_OVERLAY_PATH", in.qwen_overlay->string());
  }
  if (in.pocket_tts_overlay) env.emplace_back("QUENARI_POCKET_TTS_OVERLAY_PATH", in.pocket_tts_overlay->string());
  // Without torch the engine gets both QUENARI_ALLOW_LEGACY_FALLBACK=0 and this variable; with
  // torch it gets only the former, as 1.
  if (!in.torch_importable) env.emplace_back("QUENARI_DISABLE_TORCH_ENGINES", "1");
  if (!in.onnxruntime_importable) env.emplace_back("QUENARI_DISABLE_ONNXRUNTIME_ENGINES", "1");
  env.emplace_back("QUENARI_DEBUG", "0");
  return env;
}

asio::awaitable<Result<BackendStatus>> start_python_backend(BackendState& state, std::optional<std::uint16_t> requested,
                                                            const EngineContext& context) {
  const DataRootFn& data_root = context.data_root;
  const EngineTiming& timing = context.timing;
  auto guard = co_await state.lock.lock();
  BackendProcess& record = state.process;

  if (auto checked = check_backend_process(record); !checked) co_return fail(checked.error());
  if (record.port) {
    // With an engine on 18766, a request for 18766 or for no port in particular returns here; a
    // request for 19000 stops that engine and goes on to start another.
    if (!requested || *requested == *record.port) co_return BackendStatus{true, *record.port};
    co_await terminate_backend(record, timing);
  }

  auto port = choose_backend_port(requested);
  if (!port) co_return fail(port.error());

  auto backend = resolve_app_resource("backend");
  if (!backend) co_return fail(backend.error().context("backend resource not found in the installed package"));
  auto core = core_resource_root();
  if (!core) co_return fail(core.error());
  auto mac = mac_resource_root();
  if (!mac) co_return fail(mac.error());
  auto ffmpeg = resolve_backend_ffmpeg(data_root);
  if (!ffmpeg) co_return fail(ffmpeg.error());
  // A bare program name such as "ffmpeg" has no parent folder, and the PATH entry below needs one.
  if (!ffmpeg->has_parent_path()) co_return fail("failed to resolve FFmpeg resource directory");
  auto folders = prepare_folders(data_root);
  if (!folders) co_return fail(folders.error());

  const bool nvidia = co_await nvidia_present(timing);
  auto python = find_common_python(data_root, nvidia);
  if (!python) co_return fail(python.error());
  // A module that cannot be imported does not fail the start; the answer only changes the
  // variables the engine is given.
  const bool torch = co_await python_module_importable(*python, folders->runtime, "torch", timing);
  const bool onnx = co_await python_module_importable(*python, folders->runtime, "onnxruntime", timing);
  const std::optional<fs::path> qwen = torch ? find_qwen_overlay(data_root, nvidia) : std::nullopt;
  const std::optional<fs::path> pocket = pocket_tts_overlay();

  const auto search_paths = backend_search_paths(*backend, *core, *python, pocket);
  // A failure here is not fatal: "native" under the runtime folder is used in its place.
  auto native_root = layout::native_runtime_root(data_root);
  // The values are matched to the struct's fields by position. The two bools stand side by side,
  // so swapping them would still compile and disable the wrong engines.
  EngineEnvironmentInput input{
      backend_python_path(search_paths), *core,   *mac,   *ffmpeg, path_with_dir(ffmpeg->parent_path()),
      *folders, native_root ? *native_root : folders->runtime / "native", torch, onnx, *python, qwen, pocket};

  platform::ProcessOptions options;
  options.program = *python;
  options.args = {"-c", backend_launch_code(search_paths, *port)};
  options.working_dir = folders->runtime;
  options.env = backend_environment(input);
  // Only the error stream is piped, as the log pump reads that one alone; an unread pipe would
  // fill up and block the engine.
  options.stdout_mode = platform::StreamMode::Null;
  options.stderr_mode = platform::StreamMode::Pipe;
  options.own_process_group = true;
  // Spawned from a worker thread that lives as long as the process: the
  // parent-death signal follows the thread that started the child.
  auto child = co_await task_runtime().run_blocking([&options] { return platform::ChildProcess::spawn(options); });
  if (!child) {
    co_return fail(child.error().context("failed to start Python backend using " + python->string() +
                                         " with working directory " + folders->runtime.string()));
  }
  EngineJob job(child->pid());
  PumpFinished pump_finished;
  // The pump owns the descriptor from here on. Without a descriptor pump_finished stays null,
  // which the wait after a failure checks for.
  if (const int fd = child->take_stderr_fd(); fd >= 0) {
    pump_finished = spawn_backend_log_pump(fd, folders->logs / kBackendLogFile, "stderr");
  }

  // Starts out as a failure and is cleared only by a health answer, so running out of attempts
  // needs no branch of its own.
  std::optional<std::string> wait_failure = "Python backend did not become ready";
  for (int attempt = 0; attempt < timing.health_attempts; ++attempt) {
    // Looked at before each request, so an engine that has died ends the loop at once instead of
    // using up the remaining attempts.
    auto exited = child->has_exited();
    if (!exited) {
      wait_failure = exited.error().context("failed to check Python backend status").message();
      break;
    }
    if (*exited) {
      // The group is closed before try_wait collects the child: until it is collected, the ended
      // child still holds the id the group goes by.
      job.close();
      auto status = child->try_wait();
      const std::string described = status && *status ? (*status)->describe() : "unknown";
      wait_failure = "Python backend exited early with status " + described;
      break;
    }
    const std::uint16_t p = *port;
    const auto limit = timing.health_request_limit;
    // The request blocks, so it runs on a worker while this coroutine is suspended.
    if (co_await task_runtime().run_blocking([p, limit] { return health_answers(p, limit); })) {
      wait_failure.reset();
      break;
    }
    co_await sleep_for(timing.health_pause);
  }

  // The record has not been given the new child yet, so undoing the start concerns only the
  // locals.
  if (wait_failure) {
    (void)child->kill();
    // After an early exit this is the second close of the same job, so close must bear being
    // repeated.
    job.close();
    (void)co_await task_runtime().run_blocking([&child] { return child->wait_for(std::chrono::seconds(5)); });
    // The engine's last words reach the log once its stream ends; wait for
    // that (briefly: a stream still held open elsewhere must not hold the answer).
    for (int i = 0; i < 100 && pump_finished && !pump_finished->load(); ++i) {
      // 100 rounds of 20 ms limit this wait to about two seconds.
      co_await sleep_for(std::chrono::milliseconds(20));
    }
    co_return fail("Python backend did not become ready: " + *wait_failure + ". " + backend_log_tail(folders->logs));
  }

  record.child.reset();
  record.job.reset();
  if (auto exit_fd = child->open_exit_descriptor()) {
    // The watcher may wake at once if the engine has just ended, but it needs the state lock,
    // which is held until the record below is filled. It then finds its own pid there; with the
    // lock released earlier it could find no child and leave without reporting the exit. The weak
    // pointer keeps a waiting watcher from prolonging the state's life.
    watch_backend_exit(state.weak_from_this(), *exit_fd, child->pid(), *port, context.emit);
  }
  record.child = std::move(*child);
  record.job.emplace(std::move(job));
  record.port = *port;
  // The record is complete, so the lock is given up before the import check is started.
  guard.release();
  spawn_runtime_import_check(data_root, *python, qwen);
  co_return BackendStatus{true, *port};
}

}  // namespace quenari::engine
