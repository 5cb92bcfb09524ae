// The shell's own services, set up before the program's services:
// path, event, window, webview, app, resources, image, menu (in that order).
// Link the library `velmora_core_services` to get them.
#pragma once

#include <memory>
#include <vector>

#include "core/ipc.h"

namespace velmora {

std::vector<std::unique_ptr<ipc::Service>> make_core_services();

// "resources": releases any object the shell keeps for the calling page.
std::unique_ptr<ipc::Service> make_resources_service();

}  // namespace velmora
