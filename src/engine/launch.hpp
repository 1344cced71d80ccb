#pragma once
// Starting the speech engine: reuse a running one, or choose the port,
// prepare folders and environment, find the runtime profile, start the
// engine in its own process group and wait for its health check.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "engine/backend_state.hpp"
#include "engine/engine_context.hpp"

namespace quenari::engine {

struct EngineFolders {
  std::filesystem::path models, voices, hub, logs, runtime, cache, numba, matplotlib;
};

struct EngineEnvironmentInput {
  std::string python_path;
  std::filesystem::path core;
  std::filesystem::path mac_resources;
  std::filesystem::path ffmpeg;
  std::string path;
  EngineFolders folders;
  std::filesystem::path native_runtime_root;
  bool torch_importable = false;
  bool onnxruntime_importable = false;
  std::filesystem::path interpreter;
  std::optional<std::filesystem::path> qwen_overlay;
  std::optional<std::filesystem::path> pocket_tts_overlay;
};

/// The variables added to the engine's environment, in the order they are set.
std::vector<std::pair<std::string, std::string>> backend_environment(const EngineEnvironmentInput& input);

asio::awaitable<Result<BackendStatus>> start_python_backend(BackendState& state, std::optional<std::uint16_t> port,
                                                            const EngineContext& context);

}  // namespace quenari::engine
