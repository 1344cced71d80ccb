#include "installer/extraction.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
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

/// The name start of an extraction root moved aside at start, until it is removed.
constexpr std::string_view kAbandonedPrefix = "runtime-extract.abandoned-";

/// Work that runs on the blocking pool on its own (an unpacker, or the read
/// of an archive before `bsdtar` unpacks it); looked at without waiting.
struct BlockingJob {
  std::atomic<bool> finished{false};
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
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

/// Starts `work` on the blocking pool; it sees the job's stop flag. (Not a
/// coroutine: the work owns copies of its inputs.)
std::shared_ptr<BlockingJob> start_job(std::function<Status(std::shared_ptr<const std::atomic<bool>>)> work) {
  auto job = std::make_shared<BlockingJob>();
  asio::post(task_runtime().blocking_pool(), [job, work = std::move(work)] {
    std::optional<Status> outcome;
    std::string fault;
    try {
      outcome = work(job->stop);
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

/// The zip route's unpacker, and the read of an archive before `bsdtar`
/// unpacks it. (Not coroutines: the lambdas copy their inputs here.)
std::shared_ptr<BlockingJob> start_zip_extraction(const fs::path& archive, const fs::path& destination,
                                                  std::uint64_t limit) {
  return start_job([archive, destination, limit](std::shared_ptr<const std::atomic<bool>> stop) {
    return extract_zip_archive(archive, destination, std::move(stop), limit);
  });
}

std::shared_ptr<BlockingJob> start_tar_inspection(const fs::path& archive, std::uint64_t limit) {
  return start_job([archive, limit](std::shared_ptr<const std::atomic<bool>> stop) {
    return inspect_tar_payload(archive, limit, stop.get());
  });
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

/// The progress ticks of one unpacking and its time limit, counted from the
/// start of the unpacker.
class Ticks {
 public:
  Ticks(const InstallerContext& context, const std::string& id, float start, float end, float expected)
      : context_(context),
        id_(id),
        label_(std::string("Extracting ") + payload_display_label(id) + " runtime..."),
        start_(start),
        end_(end),
        expected_(expected),
        began_(context.monotonic()) {}

  /// Whether the time limit has passed; else one tick is sent (the first at
  /// the start of the window).
  bool expired_or_tick() const {
    const float elapsed = ticked_ ? elapsed_seconds(context_.monotonic() - began_) : 0.0f;
    if (elapsed > static_cast<float>(context_.extraction_limit.count())) return true;
    ticked_ = true;
    emit_runtime_install_progress(context_.emit, "installing", label_, extraction_percent(start_, end_, elapsed, expected_),
                                  id_);
    return false;
  }

  const InstallerContext& context() const { return context_; }

 private:
  const InstallerContext& context_;
  const std::string& id_;
  std::string label_;
  float start_, end_, expected_;
  std::chrono::steady_clock::time_point began_;
  mutable bool ticked_ = false;
};

/// Ticks until `job` has finished. Past the time limit the job is told to
/// stop and awaited (it writes nothing more), and the answer is false.
asio::awaitable<bool> tick_until_finished(const Ticks& ticks, BlockingJob& job, bool first_tick) {
  // The first pass may report the start of the window however quickly the job ends.
  for (bool first = first_tick; first || !job.finished.load(); first = false) {
    if (ticks.expired_or_tick()) {
      job.stop->store(true);
      while (!job.finished.load()) co_await ticks.context().clock->sleep(std::chrono::milliseconds(10));
      co_return false;
    }
    co_await ticks.context().clock->sleep(ticks.context().extraction_tick);
  }
  co_return true;
}

/// The job's answer; a fault inside it becomes "runtime extraction panicked".
Status job_outcome(BlockingJob& job) {
  std::lock_guard lock(job.mutex);
  if (!job.outcome) return fail(Error(job.fault).context("runtime extraction panicked"));
  return *job.outcome;
}

/// `bsdtar` with the options that keep nothing of the archive's owners,
/// set-id bits, attributes or flags.
platform::ProcessOptions tar_options(const InstallerContext& context, const fs::path& archive,
                                     const fs::path& destination) {
  platform::ProcessOptions options;
  options.program = context.tar_program;
  options.args = {"-xf", archive.string(), "-C", destination.string(), "--no-same-owner", "--no-same-permissions",
                  "--no-xattrs", "--no-acls", "--no-fflags"};
  options.stdout_mode = platform::StreamMode::Null;
  options.stderr_mode = platform::StreamMode::Pipe;
  return options;
}

/// The tar route: the archive read first (nothing refused is ever created),
/// then `bsdtar`, then a look at what it left.
asio::awaitable<Status> unpack_with_tar(const Ticks& ticks, const fs::path& archive, const fs::path& destination,
                                        std::uint64_t limit) {
  const InstallerContext& context = ticks.context();
  auto inspection = start_tar_inspection(archive, limit);
  if (!co_await tick_until_finished(ticks, *inspection, true)) co_return fail("runtime extraction timed out");
  if (auto inspected = job_outcome(*inspection); !inspected) co_return inspected;

  auto child = platform::ChildProcess::spawn(tar_options(context, archive, destination));
  if (!child) co_return fail(child.error().context("failed to start runtime extraction"));
  auto drained = start_draining(child->take_stderr_fd());
  std::optional<platform::ExitStatus> status;
  while (true) {
    auto exited = child->try_wait();
    if (!exited) co_return fail(exited.error().context("runtime extraction failed"));
    if (*exited) {
      status = **exited;
      break;
    }
    if (ticks.expired_or_tick()) {
      (void)child->kill();
      co_await task_runtime().run_blocking([&child] { return child->wait_for(std::chrono::seconds(10)).has_value(); });
      co_return fail("runtime extraction timed out");
    }
    co_await context.clock->sleep(context.extraction_tick);
  }
  // The error stream ends when tar (and anything it started) has closed it.
  while (!drained->finished.load()) co_await context.clock->sleep(std::chrono::milliseconds(10));
  if (!status->exited || status->code != 0) {
    const std::string message = text::trim(text::sanitize_utf8(drained->text));
    co_return fail(message.empty() ? "runtime extraction failed" : message);
  }
  co_return co_await task_runtime().run_blocking([&destination] { return check_unpacked_stage(destination); });
}

/// Either route, without the final event and without clearing up.
asio::awaitable<Status> unpack(const InstallerContext& context, const std::string& id,
                               std::optional<std::uint64_t> declared, const fs::path& archive,
                               const fs::path& destination, float start, float end) {
  bool zip = false;
  std::uint64_t limit = 0;
  try {
    zip = co_await task_runtime().run_blocking([&archive, &destination, &limit] {
      std::error_code ec;
      const std::uint64_t size = fs::file_size(archive, ec);
      // Free space the system cannot tell bounds nothing; the archive's size still does.
      const auto free = free_disk_bytes(destination).value_or(std::numeric_limits<std::uint64_t>::max());
      limit = unpacked_size_limit(ec ? 0 : size, free);
      return is_zip_file(archive);
    });
  } catch (const std::exception& fault) {
    co_return fail(Error(fault.what()).context("failed to detect archive format"));
  }
  const Ticks ticks(context, id, start, end, expected_extraction_seconds(declared));
  if (!zip) co_return co_await unpack_with_tar(ticks, archive, destination, limit);

  auto job = start_zip_extraction(archive, destination, limit);
  if (!co_await tick_until_finished(ticks, *job, true)) co_return fail("runtime extraction timed out");
  co_return job_outcome(*job);
}

}  // namespace

void set_aside_abandoned_stages(const fs::path& data_root) {
  const fs::path cache = data_root / "cache";
  const fs::path stages = cache / "runtime-extract";
  std::error_code ec;
  if (fs::is_empty(stages, ec) || ec) return;  // nothing there, or no folder
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string name = std::string(kAbandonedPrefix) + std::to_string(::getpid()) + "-" +
                           std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  fs::rename(stages, cache / name, ec);
}

void remove_abandoned_stages(const fs::path& data_root) {
  const fs::path cache = data_root / "cache";
  std::error_code ec;
  std::vector<fs::path> abandoned;
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(kAbandonedPrefix)) abandoned.push_back(it->path());
  }
  for (const auto& folder : abandoned) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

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
  Status unpacked = co_await unpack(context, id, declared, archive, destination, start, end);
  if (!unpacked) {
    // Nothing of a refused or failed archive stays behind: not its stage, and
    // not the download, whose verified bytes would only be refused again.
    co_await task_runtime().run_blocking([&destination, &archive] {
      std::error_code ignored;
      fs::remove_all(destination, ignored);
      fs::remove(archive, ignored);
      return 0;
    });
    co_return unpacked;
  }
  emit_runtime_install_progress(context.emit, "installing",
                                std::string("Installed ") + payload_display_label(id) + " runtime.", end, id);
  co_return Status{};
}

}  // namespace quenari::installer
