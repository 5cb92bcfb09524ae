// Placeholder until the dispatcher's checks land.
#include "core/dispatcher.h"

namespace velmora::ipc {

Dispatcher::Dispatcher(const PermissionSet& permissions, const Registry& registry, std::string invoke_key,
                       LocalPageRule is_local)
    : permissions_(permissions), registry_(registry), key_(std::move(invoke_key)), is_local_(std::move(is_local)) {}

void Dispatcher::add_internal_command(std::string full_name, Handler handler) {
  internal_[std::move(full_name)] = std::move(handler);
}

bool Dispatcher::dispatch(RawCall call, Reply reply) const {
  reply.send(Outcome::fail("Command " + call.command + " not found"));
  return true;
}

}  // namespace velmora::ipc
