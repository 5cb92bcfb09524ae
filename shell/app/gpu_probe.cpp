#include "app/gpu_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace velmora::app {

namespace {

// `name` is `prefix` followed by one or more digits.
bool numbered(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  name.remove_prefix(prefix.size());
  return std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Whether `dir` holds an entry named `prefix` and a number that this process may read and
// write (a folder of that name is no device).
bool has_usable_node(const std::string& dir, std::string_view prefix) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  const int fd = dirfd(d);
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(d);
    if (!entry) break;
    if (!numbered(entry->d_name, prefix)) continue;
    struct stat st {};
    if (fstatat(fd, entry->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
    found = faccessat(fd, entry->d_name, R_OK | W_OK, AT_EACCESS) == 0;
  }
  closedir(d);
  return found;
}

}  // namespace

bool has_gpu(const std::string& dri_dir, const std::string& dev_dir) {
  return has_usable_node(dri_dir, "renderD") || has_usable_node(dev_dir, "nvidia");
}

}  // namespace velmora::app
