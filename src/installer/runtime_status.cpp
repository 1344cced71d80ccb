/*
 * Builds the runtime status in two stages: a coroutine gathers findings one step at a time, then a
 * plain function derives the record from them without further disk or network access. Blocking
 * work goes through `run_blocking`, and its lambdas borrow locals that stay alive because the
 * coroutine awaits each call before going on. Interrupted profile swaps are put back before the
 * profiles are scanned, and the manifest is fetched before the payload sizes that depend on it. A
 * failed data root ends the scan with an error, while a missing manifest or native record just
 * leaves its fields empty.
 */
#include "installer/runtime_status.hpp"

#include "core/files.hpp"
#include "core/http_client.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "installer/address_rule.hpp"
#include "installer/cancellable.hpp"
#include "installer/gpu_detection.hpp"
#include "installer/python_profiles.hpp"
#include "installer/state_words.hpp"

namespace quenari::installer {
namespace fs = std::filesystem;

namespace {

// Keeps the key in the output when the text is absent, since null is written in its place.
OrderedJson optional_text(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::to_lower_ascii(a) == text::to_lower_ascii(b);
}

// An entry that gives no size counts as unavailable, just like one below the minimum size or with
// an invalid digest.
bool rdna2_payload_available(const std::optional<RuntimeManifest>& manifest) {
  if (!manifest || !manifest->native.rocm_rdna2) return false;
  const RuntimePayload& entry = *manifest->native.rocm_rdna2;
  return is_valid_digest(entry.sha256) && entry.bytes && *entry.bytes >= kMinimumAmdPackageBytes;
}

/// The AMD build this machine should run.
std::string target_amd_variant(const StatusFindings& f, bool rdna2_available) {
  // The detected adapter decides first, then the variant already installed, then plain "rocm".
  // With an RX 6000 adapter and no usable payload, a record that says "rocm-rdna2" still yields
  // "rocm-rdna2", while no record at all yields "rocm".
  if (f.amd_variant == "rocm-rdna2" && rdna2_available) return "rocm-rdna2";
  if (f.amd_variant == "rocm") return "rocm";
  if (f.record && f.record->variant) return *f.record->variant;
  return "rocm";
}

/// The manifest entry matching the installed native runtime, when it has a valid digest.
std::optional<RuntimePayload> update_entry(const StatusFindings& f, const std::string& target) {
  // An entry is returned only when a record exists; derive_runtime_status relies on this when it
  // reads `f.record` after testing just the entry.
  if (!f.record || !f.manifest) return std::nullopt;
  const NativeRuntimePayloads& native = f.manifest->native;
  std::optional<RuntimePayload> entry;
  const std::string& backend = f.record->backend;
  if (backend == "cuda") {
    entry = native.cuda;
  } else if (backend == "cpu") {
    entry = native.cpu;
  } else if (backend == "hip") {
    // The RX 6000 payload is optional in the manifest, so this can leave `entry` empty; the
    // explicit conversion gives both branches the same type.
    entry = target == "rocm-rdna2" ? native.rocm_rdna2 : std::optional<RuntimePayload>(native.rocm);
  }
  // Dropping the entry here also switches off the latest version, the update flag and the mismatch
  // flag, which all depend on it.
  if (entry && !is_valid_digest(entry->sha256)) return std::nullopt;
  return entry;
}

std::string recommendation(const StatusFindings& f, const std::string& target) {
  // An NVIDIA GPU takes precedence, so a machine with both makes is told "cuda" whatever AMD
  // variant was found.
  if (f.nvidia) return "cuda";
  // An RX 6000 machine keeps the RX 6000 build when it is published or already installed.
  if (f.amd_variant == "rocm-rdna2") return target == "rocm-rdna2" ? "rocm-rdna2" : "cpu";
  if (f.amd_variant == "rocm") return "rocm";
  return "cpu";
}

struct DiskFindings {
  bool has_cpu = false;
  bool has_cuda = false;
  bool has_legacy_cpu = false;
  bool has_legacy_cuda = false;
  bool removable_cpu = false;
  bool removable_cuda = false;
};

// Touches the disk several times, so it is called through `run_blocking`.
DiskFindings scan_profiles(const fs::path& profiles) {
  DiskFindings disk;
  disk.has_cpu = is_python_profile_complete(profiles, "c");
  disk.has_cuda = is_python_profile_complete(profiles, "g");
  // Torch inside the current folder `c` also marks an older runtime, but only a `c.legacy` folder
  // is removable. A machine with Torch in `c` and no `c.legacy` therefore reports has_legacy_cpu
  // true and removable_cpu false. The CUDA pair follows the same rule with `g`.
  disk.has_legacy_cpu = profile_has_torch(profiles, "c") || profile_has_torch(profiles, "c.legacy");
  disk.has_legacy_cuda = profile_has_torch(profiles, "g") || profile_has_torch(profiles, "g.legacy");
  disk.removable_cpu = files::is_dir(profiles / "c.legacy");
  disk.removable_cuda = files::is_dir(profiles / "g.legacy");
  return disk;
}

std::optional<RuntimeManifest> read_status_manifest(const std::string& url, std::chrono::milliseconds limit) {
  http::Request request = http::get(url);
  request.headers = {{"cache-control", "no-cache"}};
  request.timeout = limit;
  request.follow_redirects = true;
  request.check_address = refuse_untrusted_hop;
  auto response = http::send(request);
  // A response can arrive and still carry an error status, so both are tested before the body is
  // decoded.
  if (!response || http::status_error(url, response->status)) return std::nullopt;
  auto manifest = parse_runtime_manifest(strip_leading_boms(fetch_text(*response)));
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

}  // namespace

OrderedJson serialize_payload_sizes(const RuntimePayloadSizes& sizes) { return to_ordered_json(sizes); }

OrderedJson serialize_runtime_status(const RuntimeSetupStatus& s) {
  // Keys come out in the order they are assigned, so moving a line below changes the serialized
  // text.
  OrderedJson json = OrderedJson::object();
  json["installed"] = s.installed;
  json["hasCpu"] = s.has_cpu;
  json["hasCuda"] = s.has_cuda;
  json["nvidiaGpuAvailable"] = s.nvidia_gpu_available;
  json["amdGpuAvailable"] = s.amd_gpu_available;
  json["amdRocmVariant"] = optional_text(s.amd_rocm_variant);
  json["rdna2PayloadAvailable"] = s.rdna2_payload_available;
  json["hasNativeRuntime"] = s.has_native_runtime;
  json["hasNativeTranscription"] = s.has_native_transcription;
  json["hasLegacyRuntime"] = s.has_legacy_runtime;
  json["hasLegacyCpu"] = s.has_legacy_cpu;
  json["hasLegacyCuda"] = s.has_legacy_cuda;
  json["hasRemovableLegacyCpu"] = s.has_removable_legacy_cpu;
  json["hasRemovableLegacyCuda"] = s.has_removable_legacy_cuda;
  json["nativeBackend"] = optional_text(s.native_backend);
  json["nativeRuntimeVariant"] = optional_text(s.native_runtime_variant);
  json["nativeRuntimeMismatch"] = s.native_runtime_mismatch;
  json["nativeRuntimeVersion"] = optional_text(s.native_runtime_version);
  json["latestNativeRuntimeVersion"] = optional_text(s.latest_native_runtime_version);
  json["latestNativeRuntimeSha256"] = optional_text(s.latest_native_runtime_sha256);
  json["nativeRuntimeUpdateAvailable"] = s.native_runtime_update_available;
  json["recommended"] = s.recommended;
  json["runtimeRoot"] = s.runtime_root;
  json["manifestUrl"] = s.manifest_url;
  json["payloadSizes"] = serialize_payload_sizes(s.payload_sizes);
  return json;
}

RuntimeSetupStatus derive_runtime_status(const StatusFindings& f) {
  RuntimeSetupStatus s;
  s.has_cpu = f.has_cpu;
  s.has_cuda = f.has_cuda;
  s.installed = f.has_cpu || f.has_cuda;
  s.has_legacy_cpu = f.has_legacy_cpu;
  s.has_legacy_cuda = f.has_legacy_cuda;
  s.has_legacy_runtime = f.has_legacy_cpu || f.has_legacy_cuda;
  s.has_removable_legacy_cpu = f.has_removable_legacy_cpu;
  s.has_removable_legacy_cuda = f.has_removable_legacy_cuda;
  s.nvidia_gpu_available = f.nvidia;
  s.amd_rocm_variant = f.amd_variant;
  s.amd_gpu_available = f.amd_variant.has_value();

  s.rdna2_payload_available = rdna2_payload_available(f.manifest);
  // Needs the availability computed just above: an RX 6000 build that is not available must not
  // become the target merely because the adapter fits it.
  const std::string target = target_amd_variant(f, s.rdna2_payload_available);
  const auto entry = update_entry(f, target);
  if (entry) {
    s.latest_native_runtime_version = entry->version;
    s.latest_native_runtime_sha256 = entry->sha256;
    // Compares digests and not versions, so a package republished under the same version still
    // counts as an update. Hex digits may differ in case: "AB12" and "ab12" are the same digest.
    s.native_runtime_update_available = !equal_ignoring_ascii_case(f.record->archive_sha256, entry->sha256);
  }
  // Applies to "hip" records only, and one without a variant counts as "rocm". Example: a "rocm"
  // build on an RX 6000 machine gives target "rocm-rdna2" once that payload is available, so the
  // flag is set. Without the payload the target falls back to the record's own "rocm" and the flag
  // stays false.
  s.native_runtime_mismatch =
      f.record && f.record->backend == "hip" && f.record->variant.value_or("rocm") != target && entry.has_value();

  if (f.record) {
    s.has_native_runtime = true;
    s.has_native_transcription = f.record->whisper_executable.has_value();
    s.native_backend = f.record->backend;
    s.native_runtime_variant = f.record->variant;
    s.native_runtime_version = f.record->version;
  }
  s.recommended = recommendation(f, target);
  s.runtime_root = f.runtime_root;
  s.manifest_url = f.manifest_url;
  s.payload_sizes = f.payload_sizes;
  return s;
}

asio::awaitable<std::optional<RuntimeManifest>> fetch_status_manifest(std::string url, std::chrono::milliseconds limit) {
  // Capturing by reference works because `url` and `limit` are by-value parameters, kept in the
  // coroutine frame until the awaited call has finished.
  co_return co_await task_runtime().run_blocking([&url, &limit] { return read_status_manifest(url, limit); });
}

asio::awaitable<Result<RuntimeSetupStatus>> collect_runtime_status(const InstallerContext& context) {
  auto root = co_await task_runtime().run_blocking([&context] { return context.data_root(); });
  if (!root) co_return fail(root.error());
  const fs::path profiles = *root / "py";

  // A swap cut short between its two renames (a crash, a kill) leaves the
  // only good copy of a profile under ".previous": it is put back, unless a
  // runtime operation runs now (its own swap may be half way).
  if (auto claimed = RUNTIME_SETUP_STATE.claim()) {
    co_await task_runtime().run_blocking([&profiles] {
      restore_interrupted_swaps(profiles);
      return 0;
    });
  }

  StatusFindings findings;
  // Runs after the restore so that a profile just put back is counted as present.
  const DiskFindings disk = co_await task_runtime().run_blocking([&profiles] { return scan_profiles(profiles); });
  findings.has_cpu = disk.has_cpu;
  findings.has_cuda = disk.has_cuda;
  findings.has_legacy_cpu = disk.has_legacy_cpu;
  findings.has_legacy_cuda = disk.has_legacy_cuda;
  findings.has_removable_legacy_cpu = disk.removable_cpu;
  findings.has_removable_legacy_cuda = disk.removable_cuda;

  findings.nvidia = co_await detect_nvidia_gpu(context.gpu, *context.clock);
  findings.amd_variant = co_await detect_amd_rocm_variant(context.gpu);
  findings.record = co_await task_runtime().run_blocking([&context] { return read_runtime_config(context.data_root); });
  findings.manifest = co_await fetch_status_manifest(runtime_manifest_url(), context.status_manifest_limit);

  // A path can hold bytes that are not valid UTF-8, which JSON text cannot carry.
  findings.runtime_root = text::sanitize_utf8(root->string());
  findings.manifest_url = runtime_manifest_url();
  // Must follow the manifest fetch, whose result it reads; an empty manifest is passed on as it
  // is.
  findings.payload_sizes = co_await task_runtime().run_blocking([&context, &findings] {
    return runtime_payload_sizes(context.data_root, findings.manifest, context.local_manifest_fallbacks);
  });
  co_return derive_runtime_status(findings);
}

}  // namespace quenari::installer
