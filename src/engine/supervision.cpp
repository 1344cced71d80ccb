#include "engine/supervision.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>

#include "core/files.hpp"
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

asio::awaitable<void> pump_backend_output(int fd, fs::path log_file, std::string stream) {
  asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd);
  std::ofstream log(log_file, std::ios::binary | std::ios::app);
  if (!log) co_return;  // no log for this engine; the pipe closes with the task
  log << "\n--- Quenari backend " << stream << " stream attached ---\n" << std::flush;

  asio::streambuf buffer(1 << 20);
  auto write_line = [&](size_t length) {
    std::string line(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + length);
    buffer.consume(length);
    if (line.ends_with('\n')) line.pop_back();
    if (line.ends_with('\r')) line.pop_back();
    log << text::sanitize_utf8(line) << '\n' << std::flush;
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

}  // namespace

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

void spawn_backend_log_pump(int fd, fs::path log_file, std::string stream) {
  task_runtime().spawn(pump_backend_output(fd, std::move(log_file), std::move(stream)));
}

std::string backend_log_tail(const fs::path& logs_dir) {
  const fs::path log_file = logs_dir / kBackendLogFile;
  const std::string prefix = "Backend log: " + log_file.string();
  auto text = files::read_all(log_file);
  if (!text || !text::is_valid_utf8(*text)) return prefix;
  const std::string tail = text::trim(last_characters(*text, 1600));
  return tail.empty() ? prefix : prefix + ". Last error: " + tail;
}

}  // namespace quenari::engine
