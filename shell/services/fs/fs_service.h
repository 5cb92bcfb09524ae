// The file service: whole-file text reads and writes on paths in the file scope.
#pragma once

#include <memory>

#include "core/ipc.h"
#include "services/fs/file_scope.h"

namespace velmora {

std::unique_ptr<ipc::Service> make_fs_service_with(FileScope& scope);

}  // namespace velmora
