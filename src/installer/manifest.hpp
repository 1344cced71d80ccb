#pragma once
// The runtime manifest (version 3) and the compatibility manifest: their
// records, strict reading, the addresses they come from, and the download
// sizes derived from them (with a local copy and built-in figures when no
// manifest could be fetched).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_root_fn.hpp"
#include "core/error.hpp"
#include "core/json_fields.hpp"

namespace quenari::installer {

/// One payload archive.
struct RuntimePayload {
  std::string url;
  std::string sha256;  // as the manifest writes it
  std::optional<std::uint64_t> bytes;
  std::optional<std::string> version;
};

/// The Python host payloads.
struct RuntimePayloads {
  RuntimePayload cpu;
  RuntimePayload cuda;
};

/// The native engine packages; `rocm_rdna2` absent means not published.
struct NativeRuntimePayloads {
  RuntimePayload cpu;
  RuntimePayload cuda;
  RuntimePayload rocm;
  std::optional<RuntimePayload> rocm_rdna2;
};

struct RuntimeManifest {
  RuntimePayloads payloads;
  NativeRuntimePayloads native;
};

struct LegacyRuntimeManifest {
  RuntimePayloads payloads;
};

/// Download sizes in bytes of the install choices; 0 means no size can be given.
struct RuntimePayloadSizes {
  std::uint64_t cpu = 0;
  std::uint64_t cuda = 0;
  std::uint64_t rocm = 0;
  std::uint64_t rocm_rdna2 = 0;
  bool operator==(const RuntimePayloadSizes&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("cpu", &RuntimePayloadSizes::cpu), field("cuda", &RuntimePayloadSizes::cuda),
                      field("rocm", &RuntimePayloadSizes::rocm), field("rocmRdna2", &RuntimePayloadSizes::rocm_rdna2)};
  }
};

inline constexpr std::string_view kManifestFileName = "quenari-runtime-manifest-v3.json";
inline constexpr std::string_view kCompatibilityManifestFileName = "quenari-runtime-manifest.json";
inline constexpr std::uint64_t kMinimumAmdPackageBytes = 10'485'760;
inline constexpr RuntimePayloadSizes kBuiltInPayloadSizes{115'201'356, 1'030'693'764, 0, 0};

/// The developer's message when no manifest address is set.
inline constexpr const char* kNotConfiguredMessage =
    "Runtime download is not configured yet. Set the build setting QUENARI_RUNTIME_CONTENT_BASE (or the "
    "environment variable QUENARI_RUNTIME_MANIFEST_URL) to the address of the hosted runtime manifest before "
    "shipping the application.";

/// $QUENARI_RUNTIME_MANIFEST_URL unchanged when set and valid UTF-8 (an empty
/// value stays empty), else the built-in address. Read on every call.
std::string runtime_manifest_url();
/// The compatibility manifest is published beside the runtime manifest: the
/// address of `runtime_manifest_url` with its file name replaced (so it
/// follows the build's content base, and an override of the manifest
/// address). Empty when that address is empty or does not parse.
std::string compatibility_manifest_url();

/// The text after every leading U+FEFF.
std::string_view strip_leading_boms(std::string_view text);

/// Strict reading (leading byte order marks removed first); fails with the
/// reader's message, which names the fault with its line and column.
Result<RuntimeManifest> parse_runtime_manifest(std::string_view text);
Result<LegacyRuntimeManifest> parse_compatibility_manifest(std::string_view text);

/// Exactly 64 characters of 0-9, a-f, A-F.
bool is_valid_digest(std::string_view text);

/// The sizes a manifest gives (defaults for missing Python and CPU/CUDA sizes;
/// AMD choices only with a declared size of at least 10 MiB).
RuntimePayloadSizes payload_sizes_from_manifest(const RuntimeManifest& manifest);

/// With a manifest, its sizes. Without one, the first readable local copy:
/// the data root's "quenari-runtime-manifest-v3.json", then `fallbacks`;
/// failing all, the built-in sizes. Never fails.
RuntimePayloadSizes runtime_payload_sizes(const DataRootFn& data_root, const std::optional<RuntimeManifest>& manifest,
                                          const std::vector<std::filesystem::path>& fallbacks);

/// The development copies of the manifest in this build's source tree.
std::vector<std::filesystem::path> developer_manifest_copies();

}  // namespace quenari::installer
