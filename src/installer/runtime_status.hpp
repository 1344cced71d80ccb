#pragma once
// The runtime status record that the interface reads first at start-up, and
// the scan that fills it from the disk (Python profiles, the native runtime
// record), the hardware (NVIDIA tool, display adapters) and one fetch of the
// runtime manifest. Missing runtimes, GPUs and manifests are values of the
// record; the scan fails only when the data root cannot be resolved.

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/json.hpp"
#include "installer/installer_context.hpp"
#include "installer/manifest.hpp"
#include "installer/native_record.hpp"

namespace quenari::installer {

struct RuntimeSetupStatus {
  bool installed = false;
  bool has_cpu = false;
  bool has_cuda = false;
  bool nvidia_gpu_available = false;
  bool amd_gpu_available = false;
  std::optional<std::string> amd_rocm_variant;
  bool rdna2_payload_available = false;
  bool has_native_runtime = false;
  bool has_native_transcription = false;
  bool has_legacy_runtime = false;
  bool has_legacy_cpu = false;
  bool has_legacy_cuda = false;
  bool has_removable_legacy_cpu = false;
  bool has_removable_legacy_cuda = false;
  std::optional<std::string> native_backend;
  std::optional<std::string> native_runtime_variant;
  bool native_runtime_mismatch = false;
  std::optional<std::string> native_runtime_version;
  std::optional<std::string> latest_native_runtime_version;
  std::optional<std::string> latest_native_runtime_sha256;
  bool native_runtime_update_available = false;
  std::string recommended;
  std::string runtime_root;
  std::string manifest_url;
  RuntimePayloadSizes payload_sizes;
};

/// The 25 keys in their order; absent texts as null.
OrderedJson serialize_runtime_status(const RuntimeSetupStatus& status);
/// {cpu, cuda, rocm, rocmRdna2}.
OrderedJson serialize_payload_sizes(const RuntimePayloadSizes& sizes);

/// What one scan found, before the rules derive the record.
struct StatusFindings {
  bool has_cpu = false;
  bool has_cuda = false;
  bool has_legacy_cpu = false;
  bool has_legacy_cuda = false;
  bool has_removable_legacy_cpu = false;
  bool has_removable_legacy_cuda = false;
  bool nvidia = false;
  std::optional<std::string> amd_variant;
  std::optional<NativeRuntimeConfig> record;
  std::optional<RuntimeManifest> manifest;
  std::string runtime_root;
  std::string manifest_url;
  RuntimePayloadSizes payload_sizes;
};

/// The record's rules: RX 6000 availability, target AMD variant, update
/// entry, newest native runtime, mismatch and recommendation.
RuntimeSetupStatus derive_runtime_status(const StatusFindings& findings);

/// One GET (header "cache-control: no-cache", whole request limited), status
/// 400 to 599 refused, body decoded, leading U+FEFF removed, read as a
/// manifest. Nothing on any failure; one attempt only.
asio::awaitable<std::optional<RuntimeManifest>> fetch_status_manifest(std::string url,
                                                                      std::chrono::milliseconds limit);

/// The scan. Runs the steps one after another; caches nothing.
asio::awaitable<Result<RuntimeSetupStatus>> collect_runtime_status(const InstallerContext& context);

}  // namespace quenari::installer
