// The downloaded package on its way to dpkg: format check and staging in a
// private directory that is removed again.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace velmora::updater {

// "!<arch>\n" then the first member's name "debian-binary", and more after it.
bool is_debian_package(std::span<const std::uint8_t> data);

// A directory made with mkdtemp (0700) holding "package.rpm" (0600). The
// directory and the file go away with the object.
class StagedPackage {
 public:
  StagedPackage(std::string dir, std::string file) : dir_(std::move(dir)), file_(std::move(file)) {}
  ~StagedPackage();
  StagedPackage(const StagedPackage&) = delete;
  StagedPackage& operator=(const StagedPackage&) = delete;
  // The moved-from object owns nothing and removes nothing.
  StagedPackage(StagedPackage&& o) noexcept : dir_(std::move(o.dir_)), file_(std::move(o.file_)) {
    o.dir_.clear();
    o.file_.clear();
  }
  StagedPackage& operator=(StagedPackage&&) = delete;
  const std::string& dir() const { return dir_; }
  const std::string& path() const { return file_; }

 private:
  std::string dir_, file_;
};

// Tries each base directory in order; fails with
// "failed to create temporary directory" when none takes the file.
Result<StagedPackage> stage_package(std::span<const std::uint8_t> data, const std::vector<std::string>& base_dirs);

inline constexpr const char* kStagePrefix = "velmora-update-";

}  // namespace velmora::updater
