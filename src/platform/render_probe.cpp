/*
 * Honours the software override first, then looks in the given folder for an entry whose name
 * marks a render node.
 */
#include "platform/render_probe.hpp"

#include <array>
#include <system_error>

namespace quenari::platform {

namespace {

bool switched_on(std::string_view value) {
  constexpr std::array<std::string_view, 5> kOff{"", "0", "false", "no", "n"};
  for (const auto off : kOff) {
    if (value == off) return false;
  }
  return true;
}

}  // namespace

bool gpu_rendering_available(std::string_view always_software, const std::filesystem::path& dri_folder) {
  if (switched_on(always_software)) return false;
  std::error_code error;
  // A missing or unreadable folder sets `error`, which ends the loop and gives false.
  for (std::filesystem::directory_iterator entry(dri_folder, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace quenari::platform
