/*
 * Fetches a payload archive into a file and checks its SHA-256 digest. download_runtime_payload
 * makes up to three attempts, takes up a partial file where the server allows it, and writes one
 * chunk in the background while the next arrives. verify_runtime_payload then reads the file back
 * on the blocking pool and deletes it when the digest differs. Both watch the shared
 * RUNTIME_SETUP_STATE for a cancel and report on one progress scale, the download up to 70 percent
 * and the check from there to 78.
 */
#include "installer/payload_transfer.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <future>
#include <vector>

#include <asio/post.hpp>

#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "installer/address_rule.hpp"
#include "installer/cancellable.hpp"
#include "installer/payload_plan.hpp"
#include "installer/progress.hpp"

namespace quenari::installer {
namespace fs = std::filesystem;

namespace {

// The most that one read of the response body is asked for, 4 MiB.
constexpr std::size_t kChunkLimit = 4u << 20;
constexpr std::size_t kVerifyBuffer = 1u << 20;
constexpr auto kDownloadPause = std::chrono::seconds(2);

std::string path_text(const fs::path& path) { return text::sanitize_utf8(path.string()); }

/// Size of a file, 0 when it is missing or cannot be inspected.
std::uint64_t saved_size(const fs::path& path) {
  struct stat info {};
  // Anything but a regular file, such as a folder of that name, also counts as nothing saved.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

/// The first byte position of a "bytes A-B/N" Content-Range, when it reads so.
std::optional<std::uint64_t> content_range_start(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view text = text::trim_view(*value);
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  std::uint64_t start = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), start);
  if (ec != std::errc() || end == text.data() + text.size() || *end != '-') return std::nullopt;
  return start;
}

/// An open download file; closed when it goes.
class DownloadFile {
 public:
  DownloadFile() = default;
  ~DownloadFile() { close(); }
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  Status open(const fs::path& path, bool append) {
    // One object serves all attempts, so a file still open from before is closed first.
    close();
    // Appending continues a partial download after its last byte; otherwise old content is cut
    // off, so leftovers of a longer file cannot remain.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd_ < 0) return fail(Error::from_errno(errno));
    return {};
  }

  /// The whole chunk, or the error; a write that takes nothing is a failure.
  Status write(std::string_view data) {
    // A write may take only part of the data, so the loop goes on with the rest.
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(Error::from_errno(errno));
      // Without this, a write that takes nothing would repeat for ever.
      if (n == 0) return fail(Error::from_errno(EIO));
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    // The reset lets close be called again, as the destructor does after an explicit close.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

/// One hash of a file, read by the verification step by step.
struct HashState {
  HashState() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~HashState() {
    EVP_MD_CTX_free(ctx);
    if (fd >= 0) ::close(fd);
  }
  // A copy would free the same context and close the same descriptor a second time.
  HashState(const HashState&) = delete;
  HashState& operator=(const HashState&) = delete;

  // Finishes the digest, so it may be called only once, after the last update.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      // High half first: the byte 0xAF gives "af". Lower case is what digest_matches expects of
      // the computed side.
      out += kDigits[digest[i] >> 4];
      out += kDigits[digest[i] & 0xF];
    }
    return out;
  }

  EVP_MD_CTX* ctx;
  int fd = -1;
  // The buffer lives on the heap, so its 1 MiB does not swell the coroutine frame that holds this
  // object.
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kVerifyBuffer);
};

/// What the background writer did with one chunk; the chunk's memory comes back.
struct WriteOutcome {
  Status status;
  std::string chunk;
};

/// Hands a chunk to the background writer; the future tells how it went.
/// (Not a coroutine: the job owns the chunk.)
std::future<WriteOutcome> start_write(DownloadFile& file, std::string chunk) {
  // The shared pointer keeps the task and its chunk alive after this function returns. The file is
  // only borrowed, and a future from a packaged task does not wait when destroyed, so the caller
  // must collect the result before closing the file.
  auto job = std::make_shared<std::packaged_task<WriteOutcome()>>([&file, data = std::move(chunk)]() mutable {
    Status status = file.write(data);
    return WriteOutcome{std::move(status), std::move(data)};
  });
  std::future<WriteOutcome> done = job->get_future();
  asio::post(task_runtime().blocking_pool(), [job] { (*job)(); });
  return done;
}

// A count of 0 with error 0 means the end of the file.
struct ReadOutcome {
  std::size_t count = 0;
  int error = 0;
};

}  // namespace

// The answer has two layers: the caller takes an empty optional as a cancel, and the Result inside
// tells whether the request succeeded. The status line and headers are read here, while the body
// stays in the stream for next_chunk_cancellable.
asio::awaitable<std::optional<Result<OpenTransfer>>> send_cancellable(http::Request request, const StateWord& word,
                                                                      std::shared_ptr<Clock> clock) {
  std::function<Result<OpenTransfer>(AbortFlag)> step = [request = std::move(request)](AbortFlag abort) {
    auto stream = http::BodyStream::open(request);
    auto head = stream->head(abort.get());
    if (!head) return Result<OpenTransfer>(fail(head.error()));
    return Result<OpenTransfer>(OpenTransfer{std::move(stream), std::move(*head)});
  };
  return race_cancel_watch<Result<OpenTransfer>>(word, std::move(clock), std::move(step));
}

asio::awaitable<std::optional<Result<std::string>>> next_chunk_cancellable(std::shared_ptr<http::BodyStream> stream,
                                                                           const StateWord& word,
                                                                           std::shared_ptr<Clock> clock) {
  // The step shares ownership of the stream, so the stream exists for as long as the step may
  // still run.
  std::function<Result<std::string>(AbortFlag)> step = [stream = std::move(stream)](AbortFlag abort) {
    auto piece = stream->next(kChunkLimit, abort.get());
    // An abort raised during the read also shuts the stream, since nobody will take further pieces
    // from it.
    if (abort->load()) stream->cancel();
    return piece;
  };
  return race_cancel_watch<Result<std::string>>(word, std::move(clock), std::move(step));
}

fs::path payload_archive_path(const fs::path& downloads, std::string_view id, std::string_view sha256) {
  const std::string digest = text::to_lower_ascii(trim_unicode_space(sha256));
  // Only a well-formed digest becomes part of a file name.
  const std::string tag = is_valid_digest(digest) ? digest : "unchecked";
  // With the digest in the name, a new release of the same payload gets a new file, and the
  // partial file of another release is not resumed by mistake.
  return downloads / (std::string(id) + "." + tag + ".zip");
}

void remove_stale_payload_archives(const fs::path& downloads, std::string_view id, const fs::path& keep) {
  std::error_code ec;
  const std::string prefix = std::string(id) + ".";
  // A folder that is missing or cannot be listed ends the sweep without an error.
  for (fs::directory_iterator it(downloads, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The comparison with keep is by path text, so keep must be built from the same downloads
    // path, as payload_archive_path does.
    if (!name.starts_with(prefix) || !name.ends_with(".zip") || it->path() == keep) continue;
    // "cpu." must not take "cuda" files: the rest of the name is the digest tag alone.
    const std::string_view tag = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
    // A further dot means the name is not an id and a digest tag, so cpu.old.copy.zip stays.
    if (tag.find('.') != std::string_view::npos) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
  std::error_code ignored;
  fs::remove(downloads / (std::string(id) + ".zip"), ignored);  // the unsuffixed name of older builds
}

float download_percent(std::uint64_t done, std::uint64_t denominator) {
  float fraction = 0.0f;
  if (denominator != 0) fraction = static_cast<float>(done) / static_cast<float>(denominator);
  // The download owns the first 70 percent of the bar: 50 of 200 bytes give 17.5. The result never
  // falls below 1, which is also the answer for an unknown size, and extra bytes cannot push it
  // past 70.
  return std::max(1.0f, 70.0f * std::min(1.0f, fraction));
}

// The result is a running total, before plus this payload's size, while total is the size of the
// whole install used for the progress share. A cancel or a broken connection leaves the partial
// file in place, and the next attempt or call continues from it.
asio::awaitable<Result<std::uint64_t>> download_runtime_payload(const InstallerContext& context, std::string id,
                                                                RuntimePayload payload, fs::path destination,
                                                                std::uint64_t before, std::uint64_t total) {
  const StateWord& word = RUNTIME_SETUP_STATE;
  const std::string label = std::string("Downloading ") + payload_display_label(id) + " runtime...";
  const auto cancelled = [&word] { return fail(word.cancelled_message()); };
  // What the payload carries is run: it comes over https, or from this computer.
  if (!is_trusted_address(payload.url)) co_return fail(untrusted_address_message("runtime payload", payload.url));
  const AddressRule rule;
  // A server that sends more than the manifest declares is not sending this payload.
  const auto oversized = [&payload, &destination] {
    std::error_code ignored;
    fs::remove(destination, ignored);
    // Called only where payload.bytes was found to be set, which this dereference needs.
    return fail("runtime download is larger than the " + std::to_string(*payload.bytes) +
                " bytes its manifest entry declares; the download was stopped and removed");
  };
  // Each path that leads to another turn of the loop sets this first, so it holds an error when
  // the attempts run out.
  std::optional<Error> last;
  DownloadFile file;

  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (word.cancel_requested()) co_return cancelled();
    // Measured anew on every attempt, because the previous one may have added bytes or removed the
    // file.
    const std::uint64_t saved = saved_size(destination);
    // A file of the declared size needs no request. Only its length is known here; its content is
    // judged by verify_runtime_payload.
    if (payload.bytes && *payload.bytes == saved) {
      if (word.cancel_requested()) co_return cancelled();
      co_return before + saved;
    }

    http::Request request = http::get(payload.url);
    request.follow_redirects = true;
    request.check_address = rule.check();
    // Positions count from 0, so 1000 saved bytes are 0 to 999 and the request asks for
    // "bytes=1000-".
    if (saved > 0) request.headers.emplace_back("range", "bytes=" + std::to_string(saved) + "-");
    auto sending = send_cancellable(std::move(request), word, context.clock);
    auto sent = co_await std::move(sending);
    if (!sent) co_return cancelled();

    bool retry_at_once = false;
    if (!*sent) {
      last = Error("failed to connect to runtime download: " + sent->error().message());
      if (rule.refusal()) co_return fail(*last);  // refused again on every attempt
    } else if (const long status = (*sent)->head.status; status == 416) {
      // The saved part cannot be continued, for instance when it is already as long as the payload
      // and no size was declared. With it gone, the next attempt sends no range. That attempt
      // follows without a pause but still counts towards the three.
      std::error_code ignored;
      fs::remove(destination, ignored);
      last = Error("runtime server rejected the saved partial download");
      retry_at_once = true;
    } else if (auto refused = http::status_error(payload.url, status)) {
      // The saved part stays, and the request is repeated after the pause.
      last = Error("runtime payload returned an error: " + refused->message());
    } else {
      OpenTransfer transfer = std::move(**sent);
      // A 200 answer to a range request carries the whole payload, so the file is then written
      // from its start.
      bool resume = saved > 0 && status == 206;
      bool misplaced = false;
      if (resume && content_range_start(transfer.head.header("content-range")) != saved) {
        // Not the rest of the saved file: start the file again.
        resume = false;
        // A partial answer that begins at 0 can still serve as a fresh start. One that begins
        // elsewhere, or whose range cannot be read, fits neither case.
        misplaced = content_range_start(transfer.head.header("content-range")) != std::uint64_t{0};
      }
      const std::uint64_t start = resume ? saved : 0;
      // Refused before any of the body is stored: with 1000 bytes declared, 400 saved and 700
      // announced, the file would reach 1100.
      if (payload.bytes && transfer.head.content_length && start + *transfer.head.content_length > *payload.bytes) {
        transfer.stream->cancel();
        co_return oversized();
      }
      // Only the progress share uses this value; the size limit looks at payload.bytes itself. If
      // nothing is known it stays 0 and the bar rests at 1 percent.
      std::uint64_t expected = payload.bytes.value_or(0);
      if (!payload.bytes && transfer.head.content_length) expected = start + *transfer.head.content_length;
      const std::uint64_t denominator = total != 0 ? total : expected;

      if (auto opened = file.open(destination, resume); !opened) {
        co_return fail(opened.error().context("failed to save runtime payload"));
      }
      // Opening without append has already emptied the file, so the next attempt finds nothing
      // saved and asks for the whole payload.
      if (misplaced) {
        file.close();
        last = Error("runtime download was interrupted: the server sent a different part of the payload");
      } else {
        // Starts at the resumed position, so the bytes already saved count towards both the limit
        // and the progress.
        std::uint64_t written = start;
        std::optional<Error> body_error;
        bool cancel_seen = false;
        bool too_large = false;
        Status stored;
        // One write in flight at a time: chunk k is written while chunk k+1 arrives.
        std::optional<std::future<WriteOutcome>> pending;
        while (true) {
          auto waiting = next_chunk_cancellable(transfer.stream, word, context.clock);
          auto piece = co_await std::move(waiting);
          if (!piece) {
            cancel_seen = true;
            break;
          }
          if (!*piece) {
            body_error = piece->error();
            break;
          }
          // An empty piece marks the end of the body.
          if ((*piece)->empty()) break;
          // Counted on the bytes that really arrive, since the server may announce no length or a
          // wrong one.
          if (payload.bytes && written + (*piece)->size() > *payload.bytes) {
            transfer.stream->cancel();
            too_large = true;
            break;
          }
          if (pending) {
            // Waiting for the future blocks, so it is done on the blocking pool and not on the
            // thread that runs this coroutine. The error of one chunk thus shows only when the
            // next has arrived.
            WriteOutcome outcome = co_await task_runtime().run_blocking([&pending] { return pending->get(); });
            pending.reset();
            stored = std::move(outcome.status);
            // The stream gets the chunk's memory back for reuse.
            transfer.stream->recycle(std::move(outcome.chunk));
            if (!stored) break;
          }
          // Taken before the piece is moved into the writer.
          const std::uint64_t size = (*piece)->size();
          pending = start_write(file, std::move(**piece));
          written += size;
          // Once a cancel was accepted, its "cancelling" stays the last word.
          if (!word.cancel_requested()) {
            emit_runtime_install_progress(context.emit, "downloading", label,
                                          download_percent(written + before, denominator), id);
          }
        }
        if (pending) {
          // Flush: every chunk handed over is in the file before it is closed.
          WriteOutcome last_write = co_await task_runtime().run_blocking([&pending] { return pending->get(); });
          pending.reset();
          if (stored) stored = std::move(last_write.status);
        }
        // The pending write has been collected by now, so no job still uses the descriptor.
        file.close();
        if (too_large) co_return oversized();
        // A failed write comes before the cancel and is not retried: the user learns that the
        // partial file could not be saved.
        if (!stored) {
          if (cancel_seen) co_return fail(stored.error().context("failed to save partial runtime download"));
          co_return fail(stored.error().context("failed to save runtime payload"));
        }
        // A cancel accepted while the last bytes arrived still counts, even if the body is
        // complete.
        if (cancel_seen || word.cancel_requested()) co_return cancelled();
        if (!body_error) co_return before + written;
        last = Error("runtime download was interrupted: " + body_error->message());
      }
    }
    if (retry_at_once) continue;
    // No pause follows the third attempt, as there is nothing left to wait for.
    if (attempt < 3) co_await context.clock->sleep(kDownloadPause);
  }
  co_return fail(*last);
}

bool digest_matches(std::string_view expected, std::string_view computed) {
  const std::string_view trimmed = trim_unicode_space(expected);
  // Surrounding white space is ignored, but the length must agree, so an empty expected digest
  // matches nothing.
  if (trimmed.size() != computed.size()) return false;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    char c = trimmed[i];
    // Only the expected side is folded to lower case; the computed side must already be so, as
    // HashState::hex delivers it.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != computed[i]) return false;
  }
  return true;
}

asio::awaitable<Status> verify_runtime_payload(const InstallerContext& context, std::string id, fs::path file,
                                               std::string expected) {
  const StateWord& word = RUNTIME_SETUP_STATE;
  const std::string label = std::string("Verifying ") + payload_display_label(id) + " runtime...";
  const auto read_error = [&file](int err) { return fail(Error::from_errno(err).context("failed to read " + path_text(file))); };

  HashState hash;
  std::uint64_t total_size = 0;
  // The job returns errno as its value because errno belongs to the thread that made the call. If
  // the size cannot be read, total_size stays 0 and the check runs without progress reports.
  const int open_error = co_await task_runtime().run_blocking([&hash, &file, &total_size] {
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) total_size = static_cast<std::uint64_t>(info.st_size);
    hash.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    return hash.fd < 0 ? errno : 0;
  });
  if (open_error != 0) co_return read_error(open_error);
  ::posix_fadvise(hash.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  std::uint64_t hashed = 0;
  while (true) {
    if (word.cancel_requested()) co_return fail(word.cancelled_message());
    // The read and the hashing of what it brought run on the blocking pool.
    const ReadOutcome read = co_await task_runtime().run_blocking([&hash] {
      while (true) {
        const ssize_t n = ::read(hash.fd, hash.buffer.data(), hash.buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadOutcome{0, errno};
        // Hashing in the same job as the read keeps the updates in file order, with one block in
        // work at a time.
        EVP_DigestUpdate(hash.ctx, hash.buffer.data(), static_cast<std::size_t>(n));
        return ReadOutcome{static_cast<std::size_t>(n), 0};
      }
    });
    if (read.error != 0) co_return read_error(read.error);
    if (read.count == 0) break;
    hashed += read.count;
    if (total_size > 0 && !word.cancel_requested()) {
      // Capped because the file may have grown since its size was taken.
      const float share = std::min(1.0f, static_cast<float>(hashed) / static_cast<float>(total_size));
      // Carries on where the download's share ends: half the file hashed gives 74.
      emit_runtime_install_progress(context.emit, "verifying", label, 70.0f + 8.0f * share, id);
    }
  }
  const std::string computed = hash.hex();
  // A cancel outranks the result of the comparison and leaves the file on disk.
  if (word.cancel_requested()) co_return fail(word.cancelled_message());
  if (digest_matches(expected, computed)) co_return Status{};
  ::close(hash.fd);
  // Keeps the destructor from closing the same number again, which could by then belong to another
  // open file.
  hash.fd = -1;
  // A bad file of the right length must go, or the next download would find its size correct and
  // return it without fetching anything.
  co_await task_runtime().run_blocking([&file] {
    std::error_code ignored;
    fs::remove(file, ignored);
    return 0;
  });
  co_return fail("Runtime download checksum did not match.");
}

}  // namespace quenari::installer
