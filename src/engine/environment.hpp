#pragma once
// The engine's shipped resources, its folders in the data root, its ffmpeg,
// and the texts the launch hands it: module search paths, the launch program
// and PATH.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "engine/engine_context.hpp"

namespace quenari::engine {

/// The first existing folder among: resource dir/name, resource dir/resources/name,
/// exe dir/name, exe dir/resources/name, exe dir/_up_/name, exe dir/_up_/resources/name.
Result<std::filesystem::path> resolve_app_resource(const std::string& name);
Result<std::filesystem::path> core_resource_root();
Result<std::filesystem::path> mac_resource_root();

/// The engine's ffmpeg: `bin/ffmpeg` in the data root, copied from the shipped
/// resource when there is one; otherwise the system's ffmpeg.
Result<std::filesystem::path> resolve_backend_ffmpeg(const DataRootFn& data_root);

/// A folder of the data root, created with its parents; `message` is the failure text.
Result<std::filesystem::path> data_folder(const DataRootFn& data_root, const std::filesystem::path& relative,
                                          const char* message);

std::vector<std::filesystem::path> backend_search_paths(const std::filesystem::path& backend,
                                                        const std::filesystem::path& core,
                                                        const std::filesystem::path& interpreter,
                                                        const std::optional<std::filesystem::path>& pocket_tts);
/// The search paths joined for PYTHONPATH.
std::string backend_python_path(const std::vector<std::filesystem::path>& paths);
/// The one-line program given after "-c".
std::string backend_launch_code(const std::vector<std::filesystem::path>& paths, std::uint16_t port);
/// PATH with `folder` in front, unless PATH already lists it.
std::string path_with_dir(const std::filesystem::path& folder);

}  // namespace quenari::engine
