#pragma once
// Which GPU runtime suits the machine: the NVIDIA tool's answer and the names
// of all display adapters, judged together into the AMD build the machine
// could run. Both probes answer plain values and never fail.
//
// Adapter names come from `lspci -mm` (its display-class lines, vendor and
// device names); the NVIDIA probe runs `nvidia-smi -L`. Program names are
// settings so tests can put fakes in their place. A probe that passes its
// limit is killed and reaped.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/clock.hpp"

namespace quenari::installer {

struct GpuProbeSettings {
  std::string nvidia_program = "nvidia-smi";
  std::string adapter_program = "lspci";
  std::chrono::milliseconds nvidia_limit{4000};
  std::chrono::nanoseconds nvidia_pause{1'000'000'000};
  std::chrono::milliseconds adapter_limit{8000};
};

/// Up to three runs of `nvidia-smi -L`, 1 s apart; true at the first that
/// exits with status 0 within its limit.
asio::awaitable<bool> detect_nvidia_gpu(const GpuProbeSettings& settings, Clock& clock);

/// One run of the adapter query; its names lower-cased and judged by
/// `rocm_variant_for_gpu_name`. Nothing when the query fails.
asio::awaitable<std::optional<std::string>> detect_amd_rocm_variant(const GpuProbeSettings& settings);

/// "rocm-rdna2" when the text names an RX 6000 high-end card and no newer
/// Radeon; "rocm" for a newer Radeon without an RX 6000 card; nothing for both
/// or neither. Case-sensitive: callers lower-case first.
std::optional<std::string> rocm_variant_for_gpu_name(std::string_view names);

/// The display adapters of `lspci -mm` output, one "vendor device" name a line.
std::string display_adapter_names(std::string_view lspci_output);

/// UTF-8 text (invalid sequences replaced) in lower case, Unicode-wide.
std::string lower_case_text(std::string_view text);

}  // namespace quenari::installer
