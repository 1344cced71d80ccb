/*
 * Turns the user's word for a runtime into the ordered list of payloads to install.
 * plan_runtime_payloads trims and lower-cases the word, finds its row in a fixed table and ties
 * each entry of that row to its part of the manifest. The same trimming serves other callers that
 * must ignore Unicode white space, and the payload ids placed in the plan are the keys by which
 * display labels are found.
 */
#include "installer/payload_plan.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"

namespace quenari::installer {

namespace {

// One value per manifest entry; the switch in plan_runtime_payloads gives each its id and its
// place in the manifest.
enum class Entry { Cpu, Cuda, NativeCpu, NativeCuda, NativeRocm, NativeRdna2 };

struct SelectionRow {
  std::string_view word;
  std::vector<Entry> payloads;
};

// Built on first use and kept for the rest of the program. The order inside a row is the install
// order, and several words may share one payload list, as hip, amd and rocm do. The word "both"
// brings the native CUDA package but not the native CPU one.
const std::vector<SelectionRow>& selection_table() {
  static const std::vector<SelectionRow> table{
      {"cpu", {Entry::Cpu, Entry::NativeCpu}},
      {"gpu", {Entry::Cuda, Entry::NativeCuda}},
      {"cuda", {Entry::Cuda, Entry::NativeCuda}},
      {"hip", {Entry::Cpu, Entry::NativeRocm}},
      {"amd", {Entry::Cpu, Entry::NativeRocm}},
      {"rocm", {Entry::Cpu, Entry::NativeRocm}},
      {"both", {Entry::Cpu, Entry::Cuda, Entry::NativeCuda}},
      {"rocm-rdna2", {Entry::Cpu, Entry::NativeRdna2}},
      {"native-cpu", {Entry::NativeCpu}},
      {"native-cuda", {Entry::NativeCuda}},
      {"native-rocm", {Entry::NativeRocm}},
      {"native-hip", {Entry::NativeRocm}},
      {"native-rocm-rdna2", {Entry::NativeRdna2}},
      {"python-cpu", {Entry::Cpu}},
      {"python-cuda", {Entry::Cuda}},
  };
  return table;
}

constexpr std::array<std::pair<std::string_view, const char*>, 6> kLabels{{
    {"cpu", "CPU"},
    {"cuda", "GPU"},
    {"native-cpu", "native CPU"},
    {"native-cuda", "native NVIDIA CUDA"},
    {"native-rocm", "native AMD ROCm"},
    {"native-rocm-rdna2", "native AMD RX 6000 ROCm"},
}};

/// Length of the Unicode white-space character at the start of `s`, or 0.
std::size_t space_at(std::string_view s) {
  // Works on UTF-8 bytes, so the answer is a byte count: 1 for ASCII, 2 for U+0085 and U+00A0, 3
  // for the others.
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  if (b == 0x20 || (b >= 0x09 && b <= 0x0D)) return 1;
  if (s.size() >= 2 && b == 0xC2) {
    const auto c = static_cast<unsigned char>(s[1]);
    if (c == 0x85 || c == 0xA0) return 2;
  }
  if (s.size() >= 3) {
    const auto c = static_cast<unsigned char>(s[1]);
    const auto d = static_cast<unsigned char>(s[2]);
    if (b == 0xE1 && c == 0x9A && d == 0x80) return 3;                    // U+1680
    // The last byte 0x8A is U+200A. The zero-width space U+200B ends in 0x8B and is therefore not
    // trimmed.
    if (b == 0xE2 && c == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;  // U+2000..200A, 2028, 2029, 202F
    if (b == 0xE2 && c == 0x81 && d == 0x9F) return 3;                    // U+205F
    if (b == 0xE3 && c == 0x80 && d == 0x80) return 3;                    // U+3000
  }
  return 0;
}

/// Length of the Unicode white-space character that ends `s`, or 0.
std::size_t space_before_end(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    const std::string_view tail = s.substr(s.size() - len);
    // The match must fill the whole tail. For text ending in " x" the two-byte tail starts with a
    // space, but space_at answers 1, not 2, so nothing is trimmed. A final U+00A0 fails at length
    // 1 and matches at length 2.
    if (space_at(tail) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  while (const std::size_t n = space_at(text)) text.remove_prefix(n);
  while (const std::size_t n = space_before_end(text)) text.remove_suffix(n);
  // The result is a view into the caller's text and must not outlive it; text made only of white
  // space comes back empty.
  return text;
}

const char* payload_display_label(std::string_view id) {
  for (const auto& [known, label] : kLabels) {
    if (known == id) return label;
  }
  return "local";
}

// Looks at the prefix alone, so an unknown variant after it also counts as native.
bool is_native_payload(std::string_view id) { return id.starts_with(kNativePrefix); }

Result<std::vector<PlannedPayload>> plan_runtime_payloads(std::string_view selection, const RuntimeManifest& manifest) {
  // The words are ASCII, so ASCII lower-casing finds exactly what Unicode lower-casing would.
  const std::string word = text::to_lower_ascii(trim_unicode_space(selection));
  for (const auto& row : selection_table()) {
    // The whole word must match: " Native-CUDA " becomes native-cuda and finds its row, while an
    // empty selection finds none.
    if (row.word != word) continue;
    std::vector<PlannedPayload> plan;
    for (const Entry entry : row.payloads) {
      switch (entry) {
        case Entry::Cpu: plan.push_back({"cpu", &manifest.payloads.cpu}); break;
        case Entry::Cuda: plan.push_back({"cuda", &manifest.payloads.cuda}); break;
        case Entry::NativeCpu: plan.push_back({"native-cpu", &manifest.native.cpu}); break;
        case Entry::NativeCuda: plan.push_back({"native-cuda", &manifest.native.cuda}); break;
        case Entry::NativeRocm: plan.push_back({"native-rocm", &manifest.native.rocm}); break;
        case Entry::NativeRdna2:
          // This manifest entry is optional. Without it the whole plan fails, including the CPU
          // payload already added, so no partial install is planned.
          if (!manifest.native.rocm_rdna2) return fail(kRdna2UnpublishedMessage);
          plan.push_back({"native-rocm-rdna2", &*manifest.native.rocm_rdna2});
          break;
      }
    }
    return plan;
  }
  return fail(kUnknownSelectionMessage);
}

}  // namespace quenari::installer
