// The benchmark floors draw the way the app does: without a GPU render node
// the app draws web content on the processor (see App::Builder::run), so a
// floor that drew through Mesa's software GL would be slower than the app's
// own path and flatter every ratio against it.
#pragma once

#include <cstdlib>

#include "platform/render_probe.hpp"

inline void draw_like_the_app() {
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (!quenari::platform::gpu_rendering_available(software ? software : "", "/dev/dri")) {
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  }
}
