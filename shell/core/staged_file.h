// A whole-file write that never leaves the target cut short: the bytes go to a
// temporary file in the target's folder, which is flushed to disk and renamed
// over the target only once every byte is there; the folder is flushed after the
// rename, so a save that succeeded is still there after a power loss. A reader,
// a failed write or a program that ends halfway sees the previous file whole, or
// the new one. The new file is the old one's in all a user set on it: a symlink
// is followed and its target written, and an existing file keeps its permission
// bits and, where the system allows it, its owner and group.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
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
  // Creates the temporary file beside the file `target` names (named after it,
  // hidden, with a random end), readable and writable by its owner alone while
  // it fills. The new file gets the permission bits `mode` when there is none yet.
  static Result<StagedFile> create(const std::string& target, mode_t mode);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  ~StagedFile();  // removes the temporary file unless it was committed

  Status write(std::span<const std::uint8_t> bytes);
  // Gives the file its permission bits and owner, flushes it, renames it over
  // the target and flushes the folder; with `no_replace`, fails with "File
  // exists" when the target exists by then. The temporary file is gone
  // afterwards either way.
  Status commit(bool no_replace = false);
  const std::string& temp_path() const { return temp_; }

 private:
  struct Keep {
    mode_t mode;
    std::optional<std::pair<uid_t, gid_t>> owner;  // an existing target's
  };
  StagedFile(std::string target, std::string temp, int fd, Keep keep)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), keep_(keep) {}
  std::string target_, temp_;  // the target with every symlink followed
  int fd_ = -1;
  bool done_ = false;
  Keep keep_;
};

// Saves that never finished (the program was killed, the machine lost power)
// leave their temporary files beside their targets, in folders the program
// does not otherwise look at. So every target is named in a record file before
// its temporary file is made. This takes the names that earlier runs wrote to
// the record at `record_path`, names there the target of every later save of
// this process, and returns the clean-up of the earlier runs' targets: their
// temporary files are removed, but for those that a running save (another
// instance's) holds. The clean-up reads the targets' folders: run it where a
// slow one (a network share that went away) holds up nothing else.
std::function<void()> record_staged_saves(const std::string& record_path);

// Removes the temporary files beside `target` that no running save holds; false
// when one was held and stayed.
bool remove_abandoned_staging(const std::string& target);

// What is left to read of an open file (up to a failed read).
std::string read_rest(int fd);

// The process's file-creation mask (the bits a new file does not get).
mode_t process_umask();

}  // namespace velmora
