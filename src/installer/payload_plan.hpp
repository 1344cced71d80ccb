#pragma once
// What one install request brings: the selection word turned into the ordered
// payloads of the runtime manifest, the payload ids with their kinds and the
// labels that progress texts and messages carry.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "installer/manifest.hpp"

namespace quenari::installer {

inline constexpr std::string_view kNativePrefix = "native-";

/// One payload of an install, tied to its manifest entry (borrowed).
struct PlannedPayload {
  std::string id;
  const RuntimePayload* entry = nullptr;
};

inline constexpr const char* kUnknownSelectionMessage =
    "Choose CPU, NVIDIA CUDA, AMD ROCm, or Both for the runtime install.";
inline constexpr const char* kRdna2UnpublishedMessage = "The AMD RX 6000 runtime is not published yet.";

/// The payloads of a selection word (trimmed and lower-cased for the look-up),
/// in install order; the manifest must outlive the plan.
Result<std::vector<PlannedPayload>> plan_runtime_payloads(std::string_view selection, const RuntimeManifest& manifest);

/// "CPU", "GPU", "native CPU", ... for the six payload ids; "local" otherwise.
const char* payload_display_label(std::string_view id);

/// A native package id ("native-" and its variant)?
bool is_native_payload(std::string_view id);

/// `text` without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace quenari::installer
