#pragma once

#include <filesystem>
#include <string_view>

namespace quenari::platform {

/// Whether a GPU can draw web content. Without a GPU render node (or with Mesa
/// told to rasterise in software) GPU drawing falls back to Mesa's software
/// rasteriser, which draws a frame several times slower than drawing on the
/// processor directly.
/// `always_software` is the value of LIBGL_ALWAYS_SOFTWARE (empty when unset);
/// `dri_folder` is where the kernel lists render nodes (/dev/dri).
bool gpu_rendering_available(std::string_view always_software, const std::filesystem::path& dri_folder);

}  // namespace quenari::platform
