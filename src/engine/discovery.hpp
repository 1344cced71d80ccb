#pragma once
// Which installed Python runtime profile runs the engine, and what it can do:
// the NVIDIA probe, the profile interpreter, import probes and overlays.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "engine/engine_context.hpp"

namespace quenari::engine {

enum class ProfileKind { Common, Qwen };

/// The two profile names in preference order (CUDA first when NVIDIA is present).
std::pair<std::string, std::string> runtime_profile_letters(ProfileKind kind, bool nvidia);

/// The profile's core packages are present (or it has no site-packages folder to check).
bool has_core_python_packages(const std::filesystem::path& interpreter);

/// `nvidia-smi -L` answering 0, up to three tries under a time limit.
asio::awaitable<bool> nvidia_present(const EngineTiming& timing);

/// The interpreter of the common profile: torch-capable first, then any complete one.
Result<std::filesystem::path> find_common_python(const DataRootFn& data_root, bool nvidia);

/// `python -c "import {module}"` in `working_dir` exits 0 within the limit.
asio::awaitable<bool> python_module_importable(const std::filesystem::path& interpreter,
                                               const std::filesystem::path& working_dir, const std::string& module,
                                               const EngineTiming& timing);

std::optional<std::filesystem::path> find_qwen_overlay(const DataRootFn& data_root, bool nvidia);
std::optional<std::filesystem::path> pocket_tts_overlay();

/// Runs the profile's interpreter on the engine's search paths and imports
/// what the engine needs: the failure message, or nothing when all imports.
std::optional<std::string> check_common_runtime(const DataRootFn& data_root, const std::filesystem::path& interpreter);

/// Starts a background check of the profile's packages; findings go to the log only.
void spawn_runtime_import_check(const DataRootFn& data_root, std::filesystem::path interpreter,
                                std::optional<std::filesystem::path> qwen_overlay);

}  // namespace quenari::engine
