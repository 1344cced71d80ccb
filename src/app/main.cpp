// Program entry: logging, the framework with its hooks, the application
// context built on its own thread, then the event loop.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.hpp"
#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "app/windows.hpp"
#include "core/logging.hpp"
#include "platform/app.hpp"

namespace {

using quenari::platform::AppContext;
using quenari::platform::AssetMap;

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

// Passed by pointer to the builder thread: assets go in, and either context or failure comes out.
// It lives in the starting function's frame, which stays valid because that function joins the
// thread before returning.
struct ContextThread {
  AssetMap assets;
  std::optional<AppContext> context;
  std::string failure;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextThread*>(data);
  // An exception leaving a thread's start function would terminate the program, so each one is
  // turned into text for the waiting thread to print.
  try {
    job->context = quenari::app::call_build_app_context(std::move(job->assets));
  } catch (const std::exception& error) {
    job->failure = error.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

/// Builds the context on a thread with an 8 MiB stack and waits for it.
AppContext build_context_on_thread(AssetMap assets) {
  ContextThread job{std::move(assets), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  const int started = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns the error number itself and does not set errno, hence
  // strerror(started).
  if (started != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(started));
    std::exit(101);
  }
  pthread_setname_np(thread, "app-context");
  // After the join the builder thread has finished, so job can be read without a lock.
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n", job.failure.c_str());
    std::exit(101);
  }
  return std::move(*job.context);
}

// Needs both QUENARI_AUTOMATION set to exactly 1 and the --automation argument; either alone
// leaves automation off.
bool automation_requested(const std::vector<std::string>& args) {
  const char* flag = std::getenv("QUENARI_AUTOMATION");
  if (!flag || std::strcmp(flag, "1") != 0) return false;
  for (const auto& arg : args) {
    if (arg == "--automation") return true;
  }
  return false;
}

// Logging is installed first, ahead of the hooks and the context. The hooks are only registered
// here; run receives the finished context and, on success, supplies the exit code, while a failure
// exits with 101.
int app_main(int argc, char** argv) {
  quenari::logging::install();
  std::vector<std::string> args(argv, argv + argc);

  quenari::platform::App::Builder builder;
  // The arguments are examined here, while args is still intact; the run call below moves them
  // away.
  builder.single_instance(quenari::app::handle_second_instance)
      .setup(quenari::app::setup_app)
      .on_window_event(quenari::app::handle_window_event)
      .invoke_handler(quenari::app::invoke_handler)
      .automation(automation_requested(args));

  AppContext context = build_context_on_thread(quenari::platform::embedded_asset_map());

  auto result = builder.run(std::move(context), std::move(args));
  if (!result) {
    std::fprintf(stderr, "failed to run Quenari: %s\n", result.error().report().c_str());
    return 101;
  }
  return *result;
}

}  // namespace

int main(int argc, char** argv) { return app_main(argc, argv); }
