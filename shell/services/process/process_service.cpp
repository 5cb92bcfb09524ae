// Placeholder until the service's commands land.
#include "core/table_service.h"
#include "services/services.h"

namespace velmora {

std::unique_ptr<ipc::Service> make_process_service() {
  return std::make_unique<ipc::TableService>("process", ipc::CommandTable{});
}

}  // namespace velmora
