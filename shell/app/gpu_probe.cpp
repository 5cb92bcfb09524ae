#include "app/gpu_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

namespace velmora::app {

bool has_gpu_render_node(const std::string& dri_dir) {
  DIR* dir = opendir(dri_dir.c_str());
  if (!dir) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(dir);
    if (!entry) break;
    const std::string_view name(entry->d_name);
    if (!name.starts_with("renderD")) continue;
    const int fd = open((dri_dir + "/" + entry->d_name).c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    close(fd);
    found = true;
  }
  closedir(dir);
  return found;
}

}  // namespace velmora::app
