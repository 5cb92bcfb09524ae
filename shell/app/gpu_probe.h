// Whether the machine offers the web view a GPU to draw with.
#pragma once

#include <string>

namespace velmora::app {

// True when `dri_dir` holds a DRM render node ("renderD" followed by its minor number) that
// this process can open for reading and writing: what WebKit's GPU compositing needs. A
// machine without one (a server, a container, a virtual machine without 3D) only has
// Mesa's software rasteriser.
bool has_gpu_render_node(const std::string& dri_dir = "/dev/dri");

}  // namespace velmora::app
