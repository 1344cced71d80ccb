#pragma once
// The host's one record of the speech engine (its process group, child and
// port) behind one task lock that is held across waits; the stop sequence
// and the status report.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/async_mutex.hpp"
#include "core/json.hpp"
#include "engine/engine_context.hpp"
#include "platform/process.hpp"

namespace quenari::engine {

inline constexpr std::uint16_t kDefaultBackendPort = 18766;

/// The engine's process group: closing it ends every process still in it,
/// the engine's own children included.
class EngineJob {
 public:
  explicit EngineJob(pid_t group) : group_(group) {}
  ~EngineJob() { close(); }
  EngineJob(EngineJob&& other) noexcept : group_(std::exchange(other.group_, -1)) {}
  EngineJob& operator=(EngineJob&&) = delete;
  EngineJob(const EngineJob&) = delete;
  void close();

 private:
  pid_t group_ = -1;
};

struct BackendProcess {
  std::optional<EngineJob> job;
  std::optional<platform::ChildProcess> child;
  std::optional<std::uint16_t> port;
};

struct BackendState : std::enable_shared_from_this<BackendState> {
  AsyncMutex lock;
  BackendProcess process;
};

struct BackendStatus {
  bool running = false;
  std::uint16_t port = kDefaultBackendPort;
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

OrderedJson to_json(const BackendStatus& status);

std::shared_ptr<BackendState> new_backend_state();

/// Forgets an engine that has exited (closing its group); fails only when the
/// system cannot say whether the child runs.
Status check_backend_process(BackendProcess& process);

/// The stop sequence on a record whose lock the caller holds: unload request
/// (limited), pause, kill and wait (limited), close the group, clear the port.
asio::awaitable<void> terminate_backend(BackendProcess& process, const EngineTiming& timing);

asio::awaitable<void> stop_python_backend(BackendState& state, const EngineTiming& timing);

asio::awaitable<Result<BackendStatus>> python_backend_status(BackendState& state);

/// Pause inside a task.
asio::awaitable<void> sleep_for(std::chrono::milliseconds duration);

}  // namespace quenari::engine
