// Start-up pieces that come before the window: the manifest, built on a thread
// of its own, the process's own path and arguments, and the private folders.
#pragma once

#include <string>
#include <vector>

#include "velmora/manifest.h"

namespace velmora::app {

// Status of a process that could not start.
inline constexpr int kStartupFailure = 101;

// Prints the message and ends the process with kStartupFailure.
[[noreturn]] void fatal(const std::string& message);

// The manifest built from the asset table on a thread with an 8 MiB stack;
// ends the process when that fails.
Manifest build_manifest(AssetTable assets);

// The program's real path ("" when /proc does not tell) and its arguments
// without the program name.
std::string real_executable();
std::vector<std::string> process_arguments();

// Creates `dir` (and its parents) readable by the user alone; throws
// std::runtime_error saying why when it cannot.
void make_private_dir(const std::string& dir);

}  // namespace velmora::app
