// The set of paths the file service may touch: the files and folders the
// user picked in a dialog during this run. Shared by the dialog and file
// services, guarded by a lock, never saved.
//
// Every path is compared in its canonical form (absolute, no "." or "..",
// symlinks resolved), so a spelling that walks out of a picked folder, or a
// symlink that points elsewhere, is not mistaken for a picked file. A picked
// file stays reachable under the spelling the dialog returned, since that
// spelling resolves to the same canonical path.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velmora {

// The canonical form of `path`: realpath of the whole path when it exists,
// else realpath of its parent folder joined with the last component (a file
// about to be created). nullopt when neither resolves, or the path is empty
// or holds a NUL byte.
std::optional<std::string> canonical_path(std::string_view path);

class FileScope {
 public:
  // Adds a picked file, or a picked folder (with everything below it when
  // `recursive`). Fails when the path cannot be resolved.
  Status add_file(std::string_view path);
  Status add_dir(std::string_view path, bool recursive);

  // Path patterns of the permission set's file scope ("**" matches any run
  // of characters): allowed from the start, and forbidden even when picked.
  void set_patterns(std::vector<std::string> allow, std::vector<std::string> deny);

  // The canonical path to open when `path` is in the scope, else nullopt.
  std::optional<std::string> resolve(std::string_view path) const;
  bool allows(std::string_view path) const { return resolve(path).has_value(); }

  void clear();  // tests only

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> exact_;      // files, and folders themselves
  std::set<std::string, std::less<>> recursive_;  // folders whose contents are in scope
  std::vector<std::string> allow_, deny_;
};

// The process's one file scope.
FileScope& file_scope();

}  // namespace velmora
