#pragma once
// Where the application's own files are: the running executable and the
// resource folder (the engine package, overlays, ffmpeg).

#include <filesystem>

#include "core/error.hpp"

namespace quenari::platform {

/// The running program's path (/proc/self/exe).
Result<std::filesystem::path> executable_path();

/// The application's resource folder: $QUENARI_RESOURCE_DIR when set, else the
/// folder fixed by the build (the source tree for development builds).
Result<std::filesystem::path> resource_dir();

}  // namespace quenari::platform
