// Placeholder until the service's commands land.
#include "core/table_service.h"
#include "services/services.h"

namespace velmora {

std::unique_ptr<ipc::Service> make_updater_service() {
  return std::make_unique<ipc::TableService>("updater", ipc::CommandTable{});
}

}  // namespace velmora
