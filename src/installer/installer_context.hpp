#pragma once
// What the installer takes from the host: where the data root is, how events
// reach the windows, the clock, the GPU probe programs and the limits of its
// waits (tests put fakes and short limits here).

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/clock.hpp"
#include "installer/gpu_detection.hpp"
#include "installer/manifest.hpp"
#include "installer/progress.hpp"

namespace quenari::installer {

struct InstallerContext {
  DataRootFn data_root;
  EventEmitter emit;
  std::shared_ptr<Clock> clock = system_clock();
  GpuProbeSettings gpu;
  /// Local manifest copies read for download sizes after the data root's own.
  std::vector<std::filesystem::path> local_manifest_fallbacks = developer_manifest_copies();
  /// Whole-request limit of the status scan's manifest request.
  std::chrono::milliseconds status_manifest_limit{6000};
};

}  // namespace quenari::installer
