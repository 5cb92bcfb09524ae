/*
 * Owns the services and takes them through start-up in registration order and through shut-down in
 * reverse.
 */
#include "core/registry.h"

namespace velmora::ipc {

void Registry::add(std::unique_ptr<Service> service) { services_.push_back(std::move(service)); }

Service* Registry::find(std::string_view name) const {
  // If two services share a name, the first registered is found.
  for (const auto& s : services_)
    if (s->name() == name) return s.get();
  return nullptr;
}

void Registry::init_all(Host& host) {
  for (const auto& s : services_) s->init(host);
}

void Registry::stop_all() {
  for (auto it = services_.rbegin(); it != services_.rend(); ++it) (*it)->stop();
}

void Registry::finish_all(std::chrono::steady_clock::time_point deadline) {
  // One point in time for all: a slow service leaves less to the next.
  for (auto it = services_.rbegin(); it != services_.rend(); ++it) (*it)->finish(deadline);
}

}  // namespace velmora::ipc
