#include "engine/supervision.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>

#include "core/logging.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "engine/backend_state.hpp"

namespace quenari::engine {
namespace fs = std::filesystem;

namespace {

/// Binds a listening socket on 127.0.0.1:port and closes it; answers the bound port.
std::optional<std::uint16_t> try_listen(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Connections of an engine that has ended linger on its port (TIME_WAIT);
  // the engine binds over them, so the probe must too. A listener still
  // refuses the port.
  const int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::optional<std::uint16_t> bound;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(fd, 1) == 0) {
    socklen_t len = sizeof(addr);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) bound = ntohs(addr.sin_port);
  }
  ::close(fd);
  return bound;
}

/// Counts Unicode characters (UTF-8 lead bytes) from the end.
std::string last_characters(const std::string& text, size_t count) {
  size_t chars = 0;
  size_t i = text.size();
  while (i > 0 && chars < count) {
    --i;
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++chars;
  }
  return text.substr(i);
}

constexpr size_t kTailCharacters = 1600;

/// The last `limit` bytes of a file (all of it when shorter).
Result<std::string> read_file_end(const fs::path& path, std::uintmax_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(Error::from_errno(errno ? errno : ENOENT));
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return fail(Error::from_errno(EIO));
  const std::streamoff start = size > static_cast<std::streamoff>(limit) ? size - static_cast<std::streamoff>(limit) : 0;
  in.seekg(start);
  std::string bytes(static_cast<size_t>(size - start), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return fail(Error::from_errno(EIO));
  if (start > 0) {
    // Drop the rest of a character the cut went through.
    size_t skip = 0;
    while (skip < 3 && skip < bytes.size() && (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80) ++skip;
    bytes.erase(0, skip);
  }
  return bytes;
}

/// Appends to the engine log; at the size bound the log becomes the previous
/// log (replacing the one before) and a fresh one is started.
class RotatingLog {
 public:
  explicit RotatingLog(fs::path file) : file_(std::move(file)), previous_(file_.parent_path() / kBackendPreviousLogFile) {
    std::error_code ec;
    const auto size = fs::file_size(file_, ec);
    written_ = ec ? 0 : size;
    out_.open(file_, std::ios::binary | std::ios::app);
  }
  explicit operator bool() const { return static_cast<bool>(out_); }

  void write(const std::string& text) {
    if (written_ > 0 && written_ + text.size() > kBackendLogLimit) rotate();
    out_ << text << std::flush;
    written_ += text.size();
  }

 private:
  void rotate() {
    out_.close();
    std::error_code ec;
    fs::rename(file_, previous_, ec);
    out_.clear();
    out_.open(file_, std::ios::binary | (ec ? std::ios::app : std::ios::trunc));
    written_ = 0;
  }

  fs::path file_, previous_;
  std::ofstream out_;
  std::uintmax_t written_ = 0;
};

asio::awaitable<void> pump_backend_output(int fd, fs::path log_file, std::string stream, PumpFinished finished) {
  struct MarkFinished {
    PumpFinished flag;
    ~MarkFinished() { flag->store(true); }
  } mark{finished};
  asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd);
  RotatingLog log(log_file);
  if (!log) co_return;  // no log for this engine; the pipe closes with the task
  log.write("\n--- Quenari backend " + stream + " stream attached ---\n");

  asio::streambuf buffer(1 << 20);
  auto write_line = [&](size_t length) {
    std::string line(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + length);
    buffer.consume(length);
    if (line.ends_with('\n')) line.pop_back();
    if (line.ends_with('\r')) line.pop_back();
    log.write(text::sanitize_utf8(line) + '\n');
  };
  while (true) {
    auto [error, length] =
        co_await asio::async_read_until(pipe, buffer, '\n', asio::experimental::as_tuple(asio::use_awaitable));
    if (!error) {
      write_line(length);
      continue;
    }
    if (error == asio::error::not_found) {  // a very long line: write what we have, keep reading
      write_line(buffer.size());
      continue;
    }
    if (buffer.size() > 0) write_line(buffer.size());  // the last line had no break
    break;
  }
}

asio::awaitable<void> wait_for_backend_exit(std::weak_ptr<BackendState> state, int exit_fd, pid_t child,
                                            std::uint16_t port, EventEmitter emit) {
  asio::posix::stream_descriptor ended(co_await asio::this_coro::executor, exit_fd);
  auto [error] = co_await ended.async_wait(asio::posix::stream_descriptor::wait_read,
                                           asio::experimental::as_tuple(asio::use_awaitable));
  if (error) co_return;
  auto owner = state.lock();
  if (!owner) co_return;
  auto guard = co_await owner->lock.lock();
  BackendProcess& record = owner->process;
  // Stopped on purpose (the stop took it out first), or already replaced by a newer engine.
  if (!record.child || record.child->pid() != child) co_return;
  // The group goes first, while the ended child still holds its id.
  record.job.reset();
  auto status = record.child->try_wait();
  const std::string described = status && *status ? (*status)->describe() : "unknown";
  record.child.reset();
  record.port.reset();
  guard.release();
  logging::get("quenari_windows::python_sidecar")->warn("the Python backend on port {} ended by itself ({})", port, described);
  OrderedJson payload = OrderedJson::object();
  payload["port"] = port;
  payload["status"] = described;
  if (emit) emit(kBackendExitedEvent, payload);
}

}  // namespace

void watch_backend_exit(std::weak_ptr<BackendState> state, int exit_fd, pid_t child, std::uint16_t port, EventEmitter emit) {
  task_runtime().spawn(wait_for_backend_exit(std::move(state), exit_fd, child, port, std::move(emit)));
}

Result<std::uint16_t> choose_backend_port(std::optional<std::uint16_t> requested) {
  if (requested) {
    if (*requested == 0) return fail("Local API port must be between 1 and 65535");
    if (try_listen(*requested)) return *requested;
    return fail("Local API port " + std::to_string(*requested) + " is already in use");
  }
  if (try_listen(kDefaultBackendPort)) return kDefaultBackendPort;
  if (auto any = try_listen(0)) return *any;
  return fail("no free local port found");
}

PumpFinished spawn_backend_log_pump(int fd, fs::path log_file, std::string stream) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  task_runtime().spawn(pump_backend_output(fd, std::move(log_file), std::move(stream), finished));
  return finished;
}

std::string backend_log_tail(const fs::path& logs_dir) {
  const fs::path log_file = logs_dir / kBackendLogFile;
  const std::string prefix = "Backend log: " + log_file.string();
  // Only the end is read: at most four bytes a character.
  auto text = read_file_end(log_file, kTailCharacters * 4);
  if (!text || !text::is_valid_utf8(*text)) return prefix;
  const std::string tail = text::trim(last_characters(*text, kTailCharacters));
  return tail.empty() ? prefix : prefix + ". Last error: " + tail;
}

}  // namespace quenari::engine
