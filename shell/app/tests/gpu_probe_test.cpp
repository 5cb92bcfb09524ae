#include "app/gpu_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

// A fresh directory standing for /dev/dri, holding `entries` as regular files (a name ending
// in '/' becomes a directory).
std::string dri_dir(const std::vector<std::string>& entries) {
  std::string tmpl = ::testing::TempDir() + "dri-XXXXXX";
  const char* made = mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr);
  for (const auto& e : entries) {
    const std::string path = tmpl + "/" + e;
    if (e.ends_with('/')) {
      mkdir(path.c_str(), 0755);
    } else {
      std::ofstream(path).put('x');
    }
  }
  return tmpl;
}

TEST(GpuProbe, RenderNodeDecides) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    bool gpu;
  } cases[] = {
      {"no device at all", {}, false},
      {"display node only (no render node)", {"card0"}, false},
      {"render node", {"card0", "renderD128"}, true},
      {"render node without a display node", {"renderD129"}, true},
      {"a folder named like a node opens no device", {"renderD128/"}, false},
      {"other names", {"by-path/", "controlD64"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(has_gpu_render_node(dri_dir(c.entries)), c.gpu);
  }
}

TEST(GpuProbe, MissingDirectoryIsNoGpu) { EXPECT_FALSE(has_gpu_render_node("/nonexistent/dri")); }

}  // namespace
}  // namespace velmora::app
