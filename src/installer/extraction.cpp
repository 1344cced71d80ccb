#include "installer/extraction.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <asio/post.hpp>

#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "installer/archive.hpp"
#include "installer/payload_plan.hpp"
#include "installer/progress.hpp"
#include "platform/process.hpp"

namespace quenari::installer {
namespace fs = std::filesystem;

namespace {

constexpr float kUnpackRate = 18'874'368.0f;

/// The outcome of an unpacker that runs on its own; looked at without waiting.
struct Unpacking {
  std::atomic<bool> finished{false};
  std::mutex mutex;
  std::optional<Status> outcome;  // nothing when the work ended by a fault
  std::string fault;
};

/// A child's error stream read to its end on the blocking pool.
struct DrainedStream {
  std::atomic<bool> finished{false};
  std::string text;
};

float elapsed_seconds(std::chrono::steady_clock::duration since) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole);
  return static_cast<float>(whole.count()) + static_cast<float>(rest.count()) / 1'000'000'000.0f;
}

/// Starts the zip extraction on the blocking pool. (Not a coroutine: the
/// work owns copies of its inputs.)
std::shared_ptr<Unpacking> start_zip_extraction(const fs::path& archive, const fs::path& destination,
                                                std::shared_ptr<const std::atomic<bool>> stop) {
  auto job = std::make_shared<Unpacking>();
  asio::post(task_runtime().blocking_pool(), [job, stop, archive, destination] {
    std::optional<Status> outcome;
    std::string fault;
    try {
      outcome = extract_zip_archive(archive, destination, stop);
    } catch (const std::exception& error) {
      fault = error.what();
    } catch (...) {
      fault = "unknown fault";
    }
    std::lock_guard lock(job->mutex);
    job->outcome = std::move(outcome);
    job->fault = std::move(fault);
    job->finished.store(true);
  });
  return job;
}

/// Reads a child's error stream to its end on the blocking pool.
std::shared_ptr<DrainedStream> start_draining(int fd) {
  auto drained = std::make_shared<DrainedStream>();
  asio::post(task_runtime().blocking_pool(), [drained, fd] {
    char buffer[4096];
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      drained->text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    drained->finished.store(true);
  });
  return drained;
}

std::string installed_label(const std::string& id) { return std::string("Installed ") + payload_display_label(id) + " runtime."; }

}  // namespace

float expected_extraction_seconds(std::optional<std::uint64_t> declared) {
  if (!declared || *declared == 0) return 60.0f;
  return std::min(240.0f, std::max(25.0f, static_cast<float>(*declared) / kUnpackRate));
}

float extraction_percent(float start, float end, float elapsed, float expected) {
  const float fraction = std::min(0.96f, std::max(0.0f, elapsed / expected));
  return start + (end - start) * fraction;
}

asio::awaitable<Status> extract_runtime_payload(const InstallerContext& context, std::string id,
                                                std::optional<std::uint64_t> declared, fs::path archive,
                                                fs::path destination, float start, float end) {
  const std::string label = std::string("Extracting ") + payload_display_label(id) + " runtime...";
  bool zip = false;
  try {
    zip = co_await task_runtime().run_blocking([&archive] { return is_zip_file(archive); });
  } catch (const std::exception& fault) {
    co_return fail(Error(fault.what()).context("failed to detect archive format"));
  }
  const float expected = expected_extraction_seconds(declared);

  if (zip) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto job = start_zip_extraction(archive, destination, stop);
    const auto began = context.monotonic();
    // The first pass always reports the start of the window, however quickly
    // the unpacker ends.
    for (bool first = true; first || !job->finished.load(); first = false) {
      const float elapsed = elapsed_seconds(context.monotonic() - began);
      if (elapsed > static_cast<float>(context.extraction_limit.count())) {
        stop->store(true);  // the abandoned extraction writes nothing more
        co_return fail("runtime extraction timed out");
      }
      emit_runtime_install_progress(context.emit, "installing", label, extraction_percent(start, end, elapsed, expected), id);
      co_await context.clock->sleep(context.extraction_tick);
    }
    std::lock_guard lock(job->mutex);
    if (!job->outcome) co_return fail(Error(job->fault).context("runtime extraction panicked"));
    if (!*job->outcome) co_return fail(job->outcome->error());
    emit_runtime_install_progress(context.emit, "installing", installed_label(id), end, id);
    co_return Status{};
  }

  platform::ProcessOptions options;
  options.program = context.tar_program;
  options.args = {"-xf", archive.string(), "-C", destination.string()};
  options.stdout_mode = platform::StreamMode::Null;
  options.stderr_mode = platform::StreamMode::Pipe;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) co_return fail(child.error().context("failed to start runtime extraction"));
  auto drained = start_draining(child->take_stderr_fd());
  const auto began = context.monotonic();
  std::optional<platform::ExitStatus> status;
  while (true) {
    auto exited = child->try_wait();
    if (!exited) co_return fail(exited.error().context("runtime extraction failed"));
    if (*exited) {
      status = **exited;
      break;
    }
    const float elapsed = elapsed_seconds(context.monotonic() - began);
    if (elapsed > static_cast<float>(context.extraction_limit.count())) {
      (void)child->kill();
      co_await task_runtime().run_blocking([&child] { return child->wait_for(std::chrono::seconds(10)).has_value(); });
      co_return fail("runtime extraction timed out");
    }
    emit_runtime_install_progress(context.emit, "installing", label, extraction_percent(start, end, elapsed, expected), id);
    co_await context.clock->sleep(context.extraction_tick);
  }
  // The error stream ends when tar (and anything it started) has closed it.
  while (!drained->finished.load()) co_await context.clock->sleep(std::chrono::milliseconds(10));
  if (!status->exited || status->code != 0) {
    const std::string message = text::trim(text::sanitize_utf8(drained->text));
    co_return fail(message.empty() ? "runtime extraction failed" : message);
  }
  // tar keeps links; none may lead out of the stage.
  if (auto checked = co_await task_runtime().run_blocking([&destination] { return remove_links_leaving(destination); });
      !checked) {
    co_return fail(checked.error());
  }
  emit_runtime_install_progress(context.emit, "installing", installed_label(id), end, id);
  co_return Status{};
}

}  // namespace quenari::installer
