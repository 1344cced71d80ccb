// Times the installer's own steps on given files, for scripts/bench-installer:
//   quenari_bench_installer verify FILE SHA256
//   quenari_bench_installer extract ARCHIVE DEST
//   quenari_bench_installer download URL DEST
//   quenari_bench_installer install SELECTION DATA_ROOT   (QUENARI_RUNTIME_MANIFEST_URL names the feed)
// Prints the seconds the step took on one line; exits 1 with the error otherwise.

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "core/task_runtime.hpp"
#include "installer/archive.hpp"
#include "installer/install_pipeline.hpp"
#include "installer/payload_transfer.hpp"
#include "installer/state_words.hpp"

using namespace quenari;
using namespace quenari::installer;

namespace {

// Runs a coroutine on the task runtime and blocks the calling thread until its value arrives. The
// lambda captures nothing and takes the task and the promise as parameters, because parameters are
// moved into the coroutine's frame, while captures would vanish with the temporary lambda at the
// end of the statement.
template <class T>
T run(asio::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  task_runtime().spawn([](asio::awaitable<T> task, std::shared_ptr<std::promise<T>> promise) -> asio::awaitable<void> {
    promise->set_value(co_await std::move(task));
  }(std::move(task), promise));
  return future.get();
}

// Callers run the step inside the argument list, so the clock is read here only once the step has
// finished. It is read before anything is printed, which keeps output out of the figure.
int report(const Status& status, std::chrono::steady_clock::time_point started) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().report().c_str());
    return 1;
  }
  std::printf("%.6f\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: quenari_bench_installer verify|extract|download|install A B\n");
    return 2;
  }
  const std::string step = argv[1];
  InstallerContext context;
  const auto started = std::chrono::steady_clock::now();
  if (step == "verify") {
    // The claim is held until the return, so it covers the whole step.
    auto guard = RUNTIME_SETUP_STATE.claim();
    return report(run(verify_runtime_payload(context, "cpu", argv[2], argv[3])), started);
  }
  if (step == "extract") return report(extract_zip_archive(argv[2], argv[3]), started);
  if (step == "download") {
    auto guard = RUNTIME_SETUP_STATE.claim();
    auto done = run(download_runtime_payload(context, "cpu", RuntimePayload{argv[2], "", std::nullopt, std::nullopt},
                                             argv[3], 0, 0));
    // The success value is dropped and only an error is carried over, so report can treat every
    // step alike.
    return report(done ? Status{} : Status(std::unexpected(done.error())), started);
  }
  if (step == "install") {
    const std::filesystem::path root = argv[3];
    // The lambda keeps its own copy of the root; DATA_ROOT reaches the install through this
    // callback.
    context.data_root = [root]() -> Result<std::filesystem::path> { return root; };
    auto status = run(install_runtime(context, argv[2]));
    return report(status ? Status{} : Status(std::unexpected(status.error())), started);
  }
  // An unknown step exits with 2, like a wrong argument count; 1 is kept for a step that ran and
  // failed.
  std::fprintf(stderr, "unknown step %s\n", step.c_str());
  return 2;
}
