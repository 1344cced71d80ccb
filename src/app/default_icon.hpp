#pragma once
#include <cstdint>
#include <vector>

namespace quenari::app {
/// The application icon, 32 × 32 pixels, 8-bit RGBA (4,096 bytes), compiled into the program.
std::vector<std::uint8_t> default_icon_rgba();
}  // namespace quenari::app
