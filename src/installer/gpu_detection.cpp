/*
 * Two external programs are run on the task runtime, and their results are reduced to a yes or no
 * for one vendor and a build name for the other. The first probe trusts the exit status alone and
 * repeats a failed run after a pause. The second is a single chain: captured output is cut down to
 * display-class lines, their names are lower-cased, and substring tables pick the build. The order
 * matters, because the tables hold lower-case text and the code point decoder relies on text that
 * has been sanitized first.
 */
#include "installer/gpu_detection.hpp"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <vector>

#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"

namespace quenari::installer {

namespace {

// Matched as plain substrings, so entries must be lower case. Short entries act as prefixes of
// model numbers: "rx 7" is found in "rx 7900 xt".
constexpr std::array<std::string_view, 4> kRdna2Names{"rx 6800", "rx 6900", "rx 6950", "radeon pro w6800"};
constexpr std::array<std::string_view, 11> kNewerNames{"rx 7",  "rx 9",  "radeon 7", "radeon 8", "radeon 9", "780m",
                                                       "760m",  "740m",  "880m",     "890m",     "8060s"};

// Compared with the start of the class field, so text that follows the class name does not prevent
// a match.
constexpr std::array<std::string_view, 4> kDisplayClasses{"vga compatible controller", "3d controller",
                                                          "display controller", "xga compatible controller"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& needles) {
  for (const auto needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

/// The quoted fields of one `lspci -mm` line, in order.
std::vector<std::string> quoted_fields(std::string_view line) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < line.size()) {
    // Text outside quotes, such as the slot or a revision flag, is skipped: 03:00.0 "A" "B" -r01
    // "C" gives A, B and C.
    if (line[i] != '"') {
      ++i;
      continue;
    }
    const size_t close = line.find('"', i + 1);
    // An opening quote without a partner ends the scan; the fields found before it are kept and
    // the unfinished one is dropped.
    if (close == std::string_view::npos) break;
    fields.emplace_back(line.substr(i + 1, close - i - 1));
    i = close + 1;
  }
  return fields;
}

// Expects `i` at the first byte of a well-formed sequence and moves it past that sequence. The
// lead byte gives the length and the top bits, and each following byte adds six more: C3 89 gives
// 3, then 3 * 64 + 9 = 0xC9. The size check in the loop keeps reads inside the text.
char32_t next_code_point(std::string_view text, size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  char32_t value = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < length && i + k < text.size(); ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += length;
  return value;
}


// Created once on first use and kept for the life of the process, independent of the global
// locale. It is null when the system has no such locale, which the caller must check.
locale_t unicode_locale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::optional<std::string> rocm_variant_for_gpu_name(std::string_view names) {
  const bool rdna2 = contains_any(names, kRdna2Names);
  const bool newer = contains_any(names, kNewerNames);
  // The text can name several adapters. With "rx 6800" on one line and "radeon 780m" on another
  // both flags are set, and neither build is chosen.
  if (rdna2 && !newer) return "rocm-rdna2";
  if (newer && !rdna2) return "rocm";
  return std::nullopt;
}

std::string display_adapter_names(std::string_view lspci_output) {
  std::string names;
  size_t start = 0;
  while (start < lspci_output.size()) {
    size_t end = lspci_output.find('\n', start);
    if (end == std::string_view::npos) end = lspci_output.size();
    const auto fields = quoted_fields(lspci_output.substr(start, end - start));
    // For a last line without a newline this goes one past the size, which ends the loop.
    start = end + 1;
    // Fields 0, 1 and 2 are read below as class, vendor and device, so a shorter line must be
    // skipped.
    if (fields.size() < 3) continue;
    const std::string device_class = text::to_lower_ascii(fields[0]);
    bool display = false;
    for (const auto name : kDisplayClasses) display = display || device_class.starts_with(name);
    if (!display) continue;
    if (!names.empty()) names += "\n";
    names += fields[1] + " " + fields[2];
  }
  return names;
}

std::string lower_case_text(std::string_view text) {
  const std::string clean = text::sanitize_utf8(text);
  const locale_t locale = unicode_locale();
  // Without the locale only ASCII letters are lowered, which is enough for the ASCII name tables.
  if (!locale) return text::to_lower_ascii(clean);
  std::string out;
  out.reserve(clean.size());
  for (size_t i = 0; i < clean.size();) {
    const char32_t c = next_code_point(clean, i);
    text::append_utf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale)));
  }
  return out;
}

asio::awaitable<bool> detect_nvidia_gpu(const GpuProbeSettings& settings, Clock& clock) {
  // A tool that is not installed cannot answer a second time either.
  if (!platform::find_program(settings.nvidia_program)) co_return false;
  platform::ProcessOptions options;
  options.program = settings.nvidia_program;
  options.args = {"-L"};
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The lambda refers to `options` in this coroutine's frame and to the caller's settings; both
    // must stay alive until the await finishes.
    auto status = co_await task_runtime().run_blocking(
        [&options, &settings] { return platform::run_with_limit(options, settings.nvidia_limit); });
    if (status && status->exited && status->code == 0) co_return true;
    // No pause follows the last attempt. With the default settings three runs that reach their
    // limit take about 3 * 4 s + 2 * 1 s = 14 s.
    if (attempt < 2) co_await clock.sleep(settings.nvidia_pause);
  }
  co_return false;
}

asio::awaitable<std::optional<std::string>> detect_amd_rocm_variant(const GpuProbeSettings& settings) {
  platform::ProcessOptions options;
  options.program = settings.adapter_program;
  options.args = {"-mm"};
  auto run = co_await task_runtime().run_blocking(
      [&options, &settings] { return platform::run_captured(options, settings.adapter_limit); });
  // Output is judged only after a normal exit with status 0, so a partial listing from a failed
  // run cannot select a build.
  if (!run || !run->status.exited || run->status.code != 0) co_return std::nullopt;
  co_return rocm_variant_for_gpu_name(lower_case_text(display_adapter_names(run->out)));
}

}  // namespace quenari::installer
