#pragma once
// The engine's loopback port, its error-stream log and the log's tail.

#include <cstdint>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/events.hpp"
#include "engine/backend_state.hpp"

namespace quenari::engine {

inline constexpr const char* kBackendLogFile = "backend.stderr.log";
/// The log before the last rotation; older text is dropped.
inline constexpr const char* kBackendPreviousLogFile = "backend.stderr.log.1";
/// The size at which the log is rotated.
inline constexpr std::uintmax_t kBackendLogLimit = 4 * 1024 * 1024;

/// The requested port when it is free; without a request 18766 when free, else any free port.
Result<std::uint16_t> choose_backend_port(std::optional<std::uint16_t> requested);

/// Starts a task that appends the engine's error stream, line by line, to
/// `log_file` after a header naming `stream`. It takes ownership of `fd` and
/// drains it until the stream ends, also through lines that are not UTF-8.
/// Set once the pump has written everything the stream carried.
using PumpFinished = std::shared_ptr<std::atomic<bool>>;
PumpFinished spawn_backend_log_pump(int fd, std::filesystem::path log_file, std::string stream);

/// "Backend log: {path}. Last error: {last 1600 characters}", or "Backend log: {path}".
std::string backend_log_tail(const std::filesystem::path& logs_dir);

/// Told to the interface when the engine ends without being stopped: {port, status}.
inline constexpr const char* kBackendExitedEvent = "quenari://backend-exited";

/// Starts a task that waits for the engine `child` of `state` to end (through
/// `exit_fd`, which it owns). When it ends while the record still holds it (no
/// stop took it out meanwhile), the record forgets it and `emit` tells the
/// interface at once; an engine stopped on purpose is told to nobody.
void watch_backend_exit(std::weak_ptr<BackendState> state, int exit_fd, pid_t child, std::uint16_t port, EventEmitter emit);

}  // namespace quenari::engine
