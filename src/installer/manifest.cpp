/*
 * Turns manifest JSON into typed records and derives download sizes from them. Parsing goes from
 * the root record down through nested readers, and the first error at any level is handed straight
 * up, so a caller gets a whole manifest or none. The size functions take a parsed manifest, fill
 * in missing figures from constants, and fall back to local copies and then built-in totals. No
 * state is kept between calls; the addresses are worked out afresh from the environment or the
 * build setting.
 */
#include "installer/manifest.hpp"

#include <cstdlib>

#include "build_settings.hpp"
#include "core/files.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "installer/json_reader.hpp"

// The content host of the runtime manifests, a setting of the build.
#include "build_settings.hpp"
#ifndef QUENARI_RUNTIME_CONTENT_BASE
#error "the build settings name where runtime payloads are published"
#endif

namespace quenari::installer {
namespace fs = std::filesystem;
using json_reader::Node;
using json_reader::RecordReader;

namespace {

// These stand in for sizes a manifest leaves out, and their sums match kBuiltInPayloadSizes:
// 50,737,953 + 64,463,403 = 115,201,356 for CPU and 50,746,780 + 979,946,984 = 1,030,693,764 for
// CUDA. Change both places together, or the size shown would depend on whether a manifest was
// found.
constexpr std::uint64_t kDefaultPythonCpuBytes = 50'737'953;
constexpr std::uint64_t kDefaultPythonCudaBytes = 50'746'780;
constexpr std::uint64_t kDefaultNativeCpuBytes = 64'463'403;
constexpr std::uint64_t kDefaultNativeCudaBytes = 979'946'984;

// The indexes passed to the reader follow the order of the name list, so 0 is url and 3 is
// version. Reordering the names without the reads would put values in the wrong fields.
Result<RuntimePayload> read_payload(std::string_view doc, const Node& node) {
  RecordReader reader(doc, node, "RuntimePayload", {"url", "sha256", "bytes", "version"}, 4);
  if (auto error = reader.error()) return fail(*error);
  auto url = reader.required_string(0);
  if (!url) return fail(url.error());
  auto sha256 = reader.required_string(1);
  if (!sha256) return fail(sha256.error());
  auto bytes = reader.optional_u64(2);
  if (!bytes) return fail(bytes.error());
  auto version = reader.optional_string(3);
  if (!version) return fail(version.error());
  return RuntimePayload{std::move(*url), std::move(*sha256), *bytes, std::move(*version)};
}

Result<RuntimePayload> read_required_payload(std::string_view doc, const RecordReader& reader, std::size_t index) {
  auto node = reader.required_node(index);
  if (!node) return fail(node.error());
  return read_payload(doc, **node);
}

Result<RuntimePayloads> read_payloads(std::string_view doc, const Node& node) {
  RecordReader reader(doc, node, "RuntimePayloads", {"cpu", "cuda"}, 2);
  if (auto error = reader.error()) return fail(*error);
  auto cpu = read_required_payload(doc, reader, 0);
  if (!cpu) return fail(cpu.error());
  auto cuda = read_required_payload(doc, reader, 1);
  if (!cuda) return fail(cuda.error());
  return RuntimePayloads{std::move(*cpu), std::move(*cuda)};
}

Result<NativeRuntimePayloads> read_native(std::string_view doc, const Node& node) {
  RecordReader reader(doc, node, "NativeRuntimePayloads", {"cpu", "cuda", "rocm", "rocmRdna2"}, 3);
  if (auto error = reader.error()) return fail(*error);
  auto cpu = read_required_payload(doc, reader, 0);
  if (!cpu) return fail(cpu.error());
  auto cuda = read_required_payload(doc, reader, 1);
  if (!cuda) return fail(cuda.error());
  auto rocm = read_required_payload(doc, reader, 2);
  if (!rocm) return fail(rocm.error());
  std::optional<RuntimePayload> rdna2;
  // An absent entry leaves the optional empty, but one that is present and malformed fails the
  // whole manifest instead of being treated as unpublished.
  if (const Node* entry = reader.optional_node(3)) {
    auto payload = read_payload(doc, *entry);
    if (!payload) return fail(payload.error());
    rdna2 = std::move(*payload);
  }
  return NativeRuntimePayloads{std::move(*cpu), std::move(*cuda), std::move(*rocm), std::move(rdna2)};
}

Result<RuntimePayloads> read_payloads_field(std::string_view doc, const RecordReader& reader, std::size_t index) {
  auto node = reader.required_node(index);
  if (!node) return fail(node.error());
  return read_payloads(doc, **node);
}

std::uint64_t size_or(const RuntimePayload& payload, std::uint64_t fallback) { return payload.bytes.value_or(fallback); }

// An AMD install also downloads the CPU Python host, so its size is added. A declared 10,485,759
// bytes is below the minimum and gives 0, while 10,485,760 with the default host gives 61,223,713.
std::uint64_t amd_size(const std::optional<RuntimePayload>& payload, std::uint64_t python_cpu) {
  if (!payload || !payload->bytes || *payload->bytes < kMinimumAmdPackageBytes) return 0;
  return *payload->bytes + python_cpu;
}


}  // namespace

std::string runtime_manifest_url() {
  if (const char* value = std::getenv("QUENARI_RUNTIME_MANIFEST_URL"); value && text::is_valid_utf8(value)) return value;
  return std::string(QUENARI_RUNTIME_CONTENT_BASE) + "/" + std::string(kManifestFileName);
}

std::string compatibility_manifest_url() {
  const std::string manifest = runtime_manifest_url();
  if (manifest.empty()) return "";
  // A relative reference resolves against the manifest's address: its folder, without query or fragment.
  return http::resolve_url(manifest, std::string(kCompatibilityManifestFileName)).value_or("");
}

// The result is a view into the caller's buffer, which must outlive it. Each mark is three bytes
// in UTF-8.
std::string_view strip_leading_boms(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

Result<RuntimeManifest> parse_runtime_manifest(std::string_view text) {
  // The parser and the nested readers are given this same stripped view, so both work on identical
  // text.
  const std::string_view doc = strip_leading_boms(text);
  auto root = json_reader::parse(doc);
  if (!root) return fail(root.error());
  RecordReader reader(doc, *root, "RuntimeManifest", {"payloads", "native"}, 2);
  if (auto error = reader.error()) return fail(*error);
  auto payloads = read_payloads_field(doc, reader, 0);
  if (!payloads) return fail(payloads.error());
  auto native_node = reader.required_node(1);
  if (!native_node) return fail(native_node.error());
  auto native = read_native(doc, **native_node);
  if (!native) return fail(native.error());
  return RuntimeManifest{std::move(*payloads), std::move(*native)};
}

Result<LegacyRuntimeManifest> parse_compatibility_manifest(std::string_view text) {
  const std::string_view doc = strip_leading_boms(text);
  auto root = json_reader::parse(doc);
  if (!root) return fail(root.error());
  RecordReader reader(doc, *root, "LegacyRuntimeManifest", {"payloads"}, 1);
  if (auto error = reader.error()) return fail(*error);
  auto payloads = read_payloads_field(doc, reader, 0);
  if (!payloads) return fail(payloads.error());
  return LegacyRuntimeManifest{std::move(*payloads)};
}

// Sixty-four hex digits spell the 32 bytes of a SHA-256 digest. The parsers above do not apply
// this test; they keep the field as written.
bool is_valid_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Each choice is the sum of a Python host and a native package, and a default replaces only the
// part whose size is missing. Both AMD choices use the CPU host's figure, since no separate AMD
// host exists in the manifest.
RuntimePayloadSizes payload_sizes_from_manifest(const RuntimeManifest& manifest) {
  const std::uint64_t python_cpu = size_or(manifest.payloads.cpu, kDefaultPythonCpuBytes);
  const std::uint64_t python_cuda = size_or(manifest.payloads.cuda, kDefaultPythonCudaBytes);
  return RuntimePayloadSizes{
      python_cpu + size_or(manifest.native.cpu, kDefaultNativeCpuBytes),
      python_cuda + size_or(manifest.native.cuda, kDefaultNativeCudaBytes),
      amd_size(manifest.native.rocm, python_cpu),
      amd_size(manifest.native.rocm_rdna2, python_cpu),
  };
}

RuntimePayloadSizes runtime_payload_sizes(const DataRootFn& data_root, const std::optional<RuntimeManifest>& manifest,
                                          const std::vector<fs::path>& fallbacks) {
  if (manifest) return payload_sizes_from_manifest(*manifest);
  std::vector<fs::path> candidates;
  // Both an empty function and a root that cannot be given are accepted; the search then starts
  // with the fallbacks.
  if (data_root) {
    if (auto root = data_root()) candidates.push_back(*root / kManifestFileName);
  }
  candidates.insert(candidates.end(), fallbacks.begin(), fallbacks.end());
  // A copy that is missing, unreadable, not UTF-8 or rejected by the parser is passed over, so one
  // damaged file does not hide a good one later in the list. Order therefore decides which copy
  // wins.
  for (const auto& candidate : candidates) {
    if (!files::is_file(candidate)) continue;
    auto bytes = files::read_all(candidate);
    if (!bytes || !text::is_valid_utf8(*bytes)) continue;
    if (auto local = parse_runtime_manifest(*bytes)) return payload_sizes_from_manifest(*local);
  }
  return kBuiltInPayloadSizes;
}

std::vector<fs::path> developer_manifest_copies() {
  const fs::path source = QUENARI_SOURCE_DIR;
  return {source / "resources" / "runtime" / kManifestFileName, source / "build" / "runtime-payloads" / kManifestFileName};
}

}  // namespace quenari::installer
