// A whole-file write that never leaves the target cut short: the bytes go to a
// temporary file in the target's folder, which is flushed to disk and renamed
// over the target only once every byte is there. A reader, a failed write or a
// program that ends halfway sees the previous file whole, or the new one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/result.h"

namespace velmora {

// Failure kinds (Error::kind); the message is the system's text and number,
// "Permission denied (os error 13)".
enum class StagedFailure { Open = 1, Write };

// The system's text for an errno value, as failures of file work give it.
std::string os_error_text(int err);

class StagedFile {
 public:
  // Creates the temporary file beside `target` (named after it, hidden, with a
  // random end) with permission bits `mode`.
  static Result<StagedFile> create(const std::string& target, mode_t mode);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  ~StagedFile();  // removes the temporary file unless it was committed

  Status write(std::span<const std::uint8_t> bytes);
  // Flushes, closes and renames over the target; with `no_replace`, fails with
  // "File exists" when the target exists by then. The temporary file is gone
  // afterwards either way.
  Status commit(bool no_replace = false);
  const std::string& temp_path() const { return temp_; }

 private:
  StagedFile(std::string target, std::string temp, int fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  std::string target_, temp_;
  int fd_ = -1;
  bool done_ = false;
};

// The process's file-creation mask (the bits a new file does not get).
mode_t process_umask();

}  // namespace velmora
