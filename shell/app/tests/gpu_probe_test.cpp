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

// A fresh directory standing for /dev/dri or /dev, holding `entries` as regular files: a name
// ending in '/' becomes a directory, one ending in '!' a link to nowhere (a node this process
// cannot reach, whoever runs the test: root passes every permission check).
std::string dev_dir(const std::vector<std::string>& entries) {
  std::string tmpl = ::testing::TempDir() + "dev-XXXXXX";
  const char* made = mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr);
  for (const auto& e : entries) {
    const std::string path = tmpl + "/" + e;
    if (e.ends_with('/')) {
      mkdir(path.c_str(), 0755);
    } else if (e.ends_with('!')) {
      EXPECT_EQ(symlink((tmpl + "/gone").c_str(), path.substr(0, path.size() - 1).c_str()), 0);
    } else {
      std::ofstream(path).put('x');
    }
  }
  return tmpl;
}

TEST(GpuProbe, UsableNodeDecides) {
  struct Case {
    const char* what;
    std::vector<std::string> dri, dev;
    bool gpu;
  } cases[] = {
      {"no node at all", {}, {}, false},
      {"display node only (no render node)", {"card0"}, {}, false},
      {"render node", {"card0", "renderD128"}, {}, true},
      {"render node without a display node", {"renderD129"}, {}, true},
      {"render node that is not accessible", {"card0", "renderD128!"}, {}, false},
      {"a folder named like a node is no device", {"renderD128/"}, {}, false},
      {"other names", {"by-path/", "controlD64", "renderD"}, {}, false},
      {"/dev/nvidia0 only", {}, {"nvidia0"}, true},
      {"NVIDIA's control nodes without a GPU node", {}, {"nvidiactl", "nvidia-modeset", "nvidia-uvm", "nvidia-caps/"},
       false},
      {"NVIDIA GPU node that is not accessible", {}, {"nvidiactl", "nvidia0!"}, false},
      {"render node not accessible, NVIDIA node is", {"renderD128!"}, {"nvidia1"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(has_gpu(dev_dir(c.dri), dev_dir(c.dev)), c.gpu);
  }
}

TEST(GpuProbe, MissingDirectoriesAreNoGpu) { EXPECT_FALSE(has_gpu("/nonexistent/dri", "/nonexistent/dev")); }

}  // namespace
}  // namespace velmora::app
