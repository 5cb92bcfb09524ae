/*
 * Keeps a locked list of service factories and calls them in registration order, building new
 * services each time.
 */
#include "test_services.h"

#include <mutex>

namespace velmora::testshell {

namespace {
// Function-local statics are built on first use, so static registrars in other source files may
// run first.
std::mutex& factories_mutex() {
  static std::mutex mu;
  return mu;
}
std::vector<ServiceFactory>& factories() {
  static std::vector<ServiceFactory> list;
  return list;
}
}  // namespace

void register_service_factory(ServiceFactory factory) {
  std::lock_guard lk(factories_mutex());
  factories().push_back(factory);
}

std::vector<std::unique_ptr<ipc::Service>> make_registered_services() {
  std::lock_guard lk(factories_mutex());
  std::vector<std::unique_ptr<ipc::Service>> out;
  // Factories run under the lock, so none may register another: the mutex is not recursive.
  for (auto f : factories()) out.push_back(f());
  return out;
}

}  // namespace velmora::testshell
