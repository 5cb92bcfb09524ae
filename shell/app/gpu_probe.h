// Whether the machine offers the web view a GPU to draw with.
#pragma once

#include <string>

namespace velmora::app {

// True when `dri_dir` holds a DRM render node ("renderD" followed by its minor number), or
// `dev_dir` a device of NVIDIA's own driver ("nvidia" followed by the GPU's number), that this
// process may read and write: what WebKit's GPU compositing needs. NVIDIA's driver without its
// DRM module has no render node, yet a working GPU. A machine with neither (a server, a
// container, a virtual machine without 3D) only has Mesa's software rasteriser.
//
// The nodes are checked with faccessat, never opened: opening one wakes a discrete GPU that
// sleeps in runtime power management, which costs about a second at start-up.
bool has_gpu(const std::string& dri_dir = "/dev/dri", const std::string& dev_dir = "/dev");

}  // namespace velmora::app
