/*
 * Runs one libcurl transfer on its own detached thread and hands the answer to a reader through
 * state shared under one mutex. Header lines are collected until the head of the final response is
 * known; body bytes then queue in pieces that the reader takes in order, and a reader that falls
 * behind makes the transfer wait. Both sides wait on the same condition variable, so a change to
 * the queue or the end state is followed by a notify. Bytes that arrived before a failure are
 * still handed out before that failure is reported.
 */
#include "core/http_stream.hpp"

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "core/http_address_check.hpp"
#include "core/text.hpp"

namespace quenari::http {

namespace {

constexpr std::size_t kHighWater = 32u << 20;  // the transfer waits while this much is unread
constexpr std::size_t kPiece = 1u << 20;       // body bytes are handed over in pieces of this size
constexpr auto kBatchWait = std::chrono::milliseconds(20);
// Waits are cut to this length because setting a caller's abort flag does not notify `changed`.
constexpr auto kAbortPoll = std::chrono::milliseconds(50);

std::string no_proxy_hosts() {
  std::string hosts = "localhost,127.0.0.0/8,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* user = std::getenv(name); user && *user) {
      if (std::string_view(user) == "*") return user;
      hosts += ",";
      hosts += user;
      break;
    }
  }
  return hosts;
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

std::optional<std::string> Head::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && text::to_lower_ascii(key) == text::to_lower_ascii(name)) return value;
  }
  return std::nullopt;
}

// Owned jointly by the BodyStream and the transfer thread, so either may go first. The mutex
// guards the queue, the head and the end state; `cancelled` is atomic because on_progress reads it
// without the lock. Only the transfer thread uses `curl` once it has started.
struct BodyStream::Shared {
  Request request;
  CURL* curl = nullptr;

  std::mutex mutex;
  std::condition_variable changed;
  bool head_ready = false;
  Head head;
  std::vector<std::pair<std::string, std::string>> pending_headers;
  std::deque<std::string> pieces;  // body bytes not read yet, in pieces of up to kPiece
  std::size_t buffered = 0;
  std::vector<std::string> spare;  // emptied pieces, reused so the body causes no allocation churn
  bool done = false;
  std::optional<std::string> failure;  // why the transfer ended early
  std::atomic<bool> cancelled{false};
  AddressCheck address_check{request};

  std::string describe(const std::string& reason) const {
    return "error sending request for url (" + request.url + "): " + reason;
  }

  /// Called with the mutex held when the head of the final response is known.
  void publish_head() {
    // The first published head stays: trailer fields that arrive after the body may join
    // pending_headers but not `head`.
    if (head_ready) return;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    head.status = status;
    head.headers = pending_headers;
    // libcurl reports -1 for an undeclared length, which leaves the field empty; a declared 0 is
    // kept.
    if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
    head_ready = true;
    changed.notify_all();
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Shared*>(user);
    const std::string_view line(data, size * count);
    if (!self->address_check.allows_header(self->curl, line)) return 0;
    std::lock_guard lock(self->mutex);
    // Each response of the exchange starts with a status line, so fields of a redirect hop or an
    // interim answer are dropped here.
    if (line.starts_with("HTTP/")) {
      self->pending_headers.clear();
    } else if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(self->curl, CURLINFO_RESPONSE_CODE, &status);
      const bool interim = status >= 100 && status < 200;
      bool followed = false;
      if (is_redirect(status) && self->request.follow_redirects) {
        for (const auto& [key, value] : self->pending_headers) {
          if (text::to_lower_ascii(key) == "location") followed = true;
        }
      }
      // A blank line ends a head, but 1xx answers and redirects about to be followed are not
      // final. A 302 without a Location field has nowhere to go and is published.
      if (!interim && !followed) self->publish_head();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      self->pending_headers.emplace_back(std::string(text::trim_view(line.substr(0, colon))),
                                         std::string(text::trim_view(line.substr(colon + 1))));
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Shared*>(user);
    std::unique_lock lock(self->mutex);
    self->publish_head();
    // Blocking here stops libcurl from reading the socket, which holds the server back. The test
    // comes before the append, so the buffer may pass kHighWater by one delivery.
    while (self->buffered >= kHighWater && !self->cancelled.load()) {
      self->changed.wait_for(lock, kAbortPoll);
    }
    if (self->cancelled.load()) return 0;
    std::string_view rest(data, size * count);
    while (!rest.empty()) {
      if (self->pieces.empty() || self->pieces.back().size() >= kPiece) {
        std::string fresh;
        if (!self->spare.empty()) {
          fresh = std::move(self->spare.back());
          self->spare.pop_back();
        }
        fresh.clear();
        fresh.reserve(kPiece);
        self->pieces.push_back(std::move(fresh));
      }
      std::string& tail = self->pieces.back();
      // Fills the last piece before a new one starts: with 1,000,000 bytes in it, a delivery of
      // 100,000 puts 48,576 there and 51,424 in the next.
      const std::size_t take = std::min(rest.size(), kPiece - tail.size());
      tail.append(rest.substr(0, take));
      rest.remove_prefix(take);
    }
    self->buffered += size * count;
    self->changed.notify_all();
    return size * count;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero answer makes libcurl abort. It calls this even while no bytes flow, so a stalled
    // transfer can be cancelled too.
    return static_cast<Shared*>(user)->cancelled.load() ? 1 : 0;
  }

  void run() {
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    const std::string no_proxy = no_proxy_hosts();
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals, which are unsuitable in a process with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Shared::on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Shared::on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Shared::on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    // Without this libcurl would not call on_progress.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (request.follow_redirects) {
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    }
    const CURLcode code = address_check.allows(request.url) ? curl_easy_perform(curl) : CURLE_ABORTED_BY_CALLBACK;
    {
      std::lock_guard lock(mutex);
      if (code != CURLE_OK) {
        // A cancel or a refused address also surfaces as a libcurl error code, so these more exact
        // reasons are tried first.
        failure = describe(cancelled.load()         ? std::string("the transfer was cancelled")
                           : address_check.refusal() ? *address_check.refusal()
                                                     : std::string(curl_easy_strerror(code)));
      } else {
        // head() reads `failure` when the transfer is done without a head, so a success must have
        // published one before `done` is set.
        publish_head();
      }
      done = true;
      changed.notify_all();
    }
    // libcurl does not copy the header list, so it is freed only after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    curl = nullptr;
  }
};

std::shared_ptr<BodyStream> BodyStream::open(Request request) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto shared = std::make_shared<Shared>();
  shared->request = std::move(request);
  shared->curl = curl_easy_init();
  if (!shared->curl) {
    // No thread is started in this case; `done` with a failure makes head() and next() answer at
    // once.
    shared->failure = shared->describe("the HTTP client could not start");
    shared->done = true;
  } else {
    // The thread keeps the shared state alive until the transfer has ended.
    std::thread([shared] { shared->run(); }).detach();
  }
  return std::shared_ptr<BodyStream>(new BodyStream(std::move(shared)));
}

BodyStream::~BodyStream() { cancel(); }

void BodyStream::cancel() {
  shared_->cancelled.store(true);
  // on_body tests the flag and starts its wait under this mutex, so taking it before the notify
  // ensures the wake-up is not missed.
  std::lock_guard lock(shared_->mutex);
  shared_->changed.notify_all();
}

Result<Head> BodyStream::head(const std::atomic<bool>* abort) {
  auto& s = *shared_;
  std::unique_lock lock(s.mutex);
  while (!s.head_ready && !s.done) {
    // Giving up ends only this wait; the transfer goes on until cancel() or the destructor.
    if (abort && abort->load()) return fail(s.describe("the transfer was cancelled"));
    s.changed.wait_for(lock, kAbortPoll);
  }
  if (!s.head_ready) return fail(*s.failure);
  return s.head;
}

Result<std::string> BodyStream::next(std::size_t max, const std::atomic<bool>* abort) {
  auto& s = *shared_;
  std::unique_lock lock(s.mutex);
  while (s.buffered == 0 && !s.done) {
    if (abort && abort->load()) return fail(s.describe("the transfer was cancelled"));
    s.changed.wait_for(lock, kAbortPoll);
  }
  // Wait briefly for a whole piece while bytes are arriving quickly.
  const auto until = std::chrono::steady_clock::now() + kBatchWait;
  // Stops at a full piece, a second piece, `max` bytes, the end or 20 ms, whichever comes first,
  // so that small deliveries are joined into fewer reads.
  while (s.pieces.size() == 1 && s.pieces.front().size() < std::min(kPiece, max) && !s.done &&
         std::chrono::steady_clock::now() < until) {
    s.changed.wait_until(lock, until);
  }
  // Reached with nothing buffered only once the transfer is done. The failure stays set, so
  // further calls repeat it. `max` must be above 0, since an empty piece means the end of the
  // body.
  if (s.buffered == 0) {
    if (s.failure) return fail(*s.failure);
    return std::string();
  }
  std::string piece;
  std::string& front = s.pieces.front();
  if (front.size() <= max) {
    piece = std::move(front);
    s.pieces.pop_front();
  } else {
    piece = front.substr(0, max);
    front.erase(0, max);
  }
  s.buffered -= piece.size();
  // Wakes a transfer waiting for the buffer to fall below kHighWater.
  s.changed.notify_all();
  return piece;
}

void BodyStream::recycle(std::string piece) {
  auto& s = *shared_;
  std::lock_guard lock(s.mutex);
  // Keeps at most four spares; on_body clears their old bytes before use.
  if (s.spare.size() < 4) s.spare.push_back(std::move(piece));
}

}  // namespace quenari::http
