// Measures the engine's start until ready, the first speech for one short
// sentence and the stop sequence, with the development runtime profile in a
// temporary data root. Run through scripts/bench-engine.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "core/http_client.hpp"
#include "core/task_runtime.hpp"
#include "engine/backend_state.hpp"
#include "engine/launch.hpp"
#include "engine/speech_commands.hpp"

namespace fs = std::filesystem;
using namespace quenari;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a task on the shared runtime and blocks the calling thread until its value arrives. The
// promise is shared so that it lives as long as either side needs it, and the task is moved into
// the coroutine's own frame.
template <class T>
T run(asio::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  task_runtime().spawn([](asio::awaitable<T> task, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
    p->set_value(co_await std::move(task));
  }(std::move(task), promise));
  return future.get();
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Gives the stop sequence an int result, because run passes a value through its promise.
asio::awaitable<int> stop(engine::BackendState& state) {
  co_await engine::stop_python_backend(state, engine::EngineTiming{});
  co_return 0;
}

}  // namespace

int main() {
  // A writable array, since mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/quenari-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  fs::create_directories(root / "py" / "c" / "bin");
  fs::create_symlink("/usr/bin/python3", root / "py" / "c" / "bin" / "python");
  // The resolver holds its own copy of the root and returns it on every call.
  const engine::EngineContext context{[root]() -> Result<fs::path> { return root; }, {}};
  auto state = engine::new_backend_state();

  auto started = Clock::now();
  auto status = run(engine::start_python_backend(*state, std::nullopt, context));
  if (!status) {
    std::fprintf(stderr, "start failed: %s\n", status.error().message().c_str());
    return 1;
  }
  const double ready_ms = ms_since(started);

  // The engine speaks only with a model whose files are in its model folder.
  const std::string base = status->base_url();
  const std::string model =
      R"({"model_key":"kokoro","model_id":"hexgrad/Kokoro-82M","files":["config.json","kokoro-v1_0.pth","voices/*.pt"],)"
      R"("storage_layout":"huggingFaceHubCache"})";
  (void)http::send(http::post_json(base + "/v1/model-downloads", model));
  // Sleeps at most 600 times 100 ms, about a minute, plus the time of the requests. A failed
  // request counts as not finished and is tried again; when the rounds run out, the speech call
  // below shows whether the model is usable.
  for (int i = 0; i < 600; ++i) {
    auto answer = http::send(http::post_json(base + "/v1/model-downloads/status", "[" + model + "]"));
    if (answer && answer->body.find("\"downloading\"") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // The clock restarts here so that the download is not counted as speech time.
  started = Clock::now();
  auto speech = run(engine::generate_speech(*state, {"kokoro", "Hello, this is Quenari.", {}, {}, 1.0f}));
  const double speech_ms = ms_since(started);
  // Speech can fail in two ways, as an error or as an answer without an output file; the message
  // prints whichever came.
  if (!speech || !speech->contains("output_path")) {
    std::fprintf(stderr, "speech failed: %s\n", speech ? speech->dump().c_str() : speech.error().message().c_str());
    return 1;
  }

  started = Clock::now();
  run(stop(*state));
  const double stop_ms = ms_since(started);

  std::printf("engine start until ready: %.0f ms\n", ready_ms);
  std::printf("first speech, one short sentence: %.0f ms\n", speech_ms);
  std::printf("stop sequence (engine answers unload): %.0f ms\n", stop_ms);
  // Removed only after the stop sequence, because the engine uses this folder while it runs.
  fs::remove_all(root);
  return 0;
}
