#pragma once
// Screen geometry in physical pixels, as windows and monitors report it.

#include <string>

namespace quenari::platform {

struct PhysicalPosition {
  int x = 0;
  int y = 0;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

}  // namespace quenari::platform
