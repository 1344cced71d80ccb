#pragma once

#include <filesystem>
#include <string_view>

namespace quenari::platform {

/// Whether web views can have their frames composited by a GPU. Without a
/// GPU render node (or with Mesa told to rasterise in software) the compositor
/// runs on the processor and composites the whole window for every frame,
/// which costs far more than drawing only what changed.
/// `always_software` is the value of LIBGL_ALWAYS_SOFTWARE (empty when unset);
/// `dri_folder` is where the kernel lists render nodes (/dev/dri).
bool gpu_compositing_available(std::string_view always_software, const std::filesystem::path& dri_folder);

}  // namespace quenari::platform
