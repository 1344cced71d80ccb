#pragma once
// What the installer takes from the host: where the data root is, how events
// reach the windows, the clock, the GPU probe programs and the limits of its
// waits (tests put fakes and short limits here).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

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

  /// The monotonic clock of the extraction's estimate and time limit.
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
  /// Pause between extraction progress ticks, and the extraction's limit.
  std::chrono::nanoseconds extraction_tick{850'000'000};
  std::chrono::seconds extraction_limit{3600};
  /// Limits of the native device probe and the compatibility import check.
  std::chrono::milliseconds device_probe_limit{20'000};
  std::chrono::milliseconds import_check_limit{90'000};
  /// Where the compatibility manifest is published; empty: beside the
  /// runtime manifest (`compatibility_manifest_url`, read at each install).
  std::string compatibility_manifest;
  /// The unpacker of archives that are not zip files.
  std::string tar_program = "bsdtar";
  /// Stops the speech engine when it runs (before runtime files are replaced).
  std::function<asio::awaitable<void>()> stop_engine;
  /// Starts the speech engine again after a failed removal; its outcome is ignored.
  std::function<asio::awaitable<void>()> start_engine;
};

}  // namespace quenari::installer
