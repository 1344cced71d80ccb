// Web content is drawn by the GPU only where there is one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/render_probe.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using quenari::platform::gpu_rendering_available;

namespace {

struct Case {
  std::vector<std::string> nodes;  // entries of the render node folder
  std::string always_software;
  bool expected;
};

}  // namespace

TEST(RenderProbe, GpuOnlyWithARenderNodeAndNoSoftwareRasteriser) {
  const std::vector<Case> cases{
      {{"card0", "renderD128", "by-path"}, "", true},
      {{"renderD129"}, "0", true},
      {{"renderD128"}, "false", true},
      {{"renderD128"}, "1", false},
      {{"renderD128"}, "true", false},
      {{"card0", "by-path"}, "", false},  // a display device but no render node
      {{}, "", false},
  };
  for (const auto& given : cases) {
    quenari::test::TempDir dir;
    for (const auto& name : given.nodes) std::ofstream(dir.path() / name).put('\n');
    EXPECT_EQ(gpu_rendering_available(given.always_software, dir.path()), given.expected)
        << "nodes " << given.nodes.size() << ", LIBGL_ALWAYS_SOFTWARE=" << given.always_software;
  }
  EXPECT_FALSE(gpu_rendering_available("", "/nonexistent/dri")) << "no folder: no GPU";
}
