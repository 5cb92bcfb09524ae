// Services by name, in registration order.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "core/ipc.h"

namespace velmora::ipc {

class Registry {
 public:
  void add(std::unique_ptr<Service> service);
  Service* find(std::string_view name) const;
  // Initialises every service in registration order; the first failure throws.
  void init_all(Host& host);
  // Stops every service, the last registered first.
  void stop_all();
  // Lets every service finish the work it has under way, until `deadline`.
  void finish_all(std::chrono::steady_clock::time_point deadline);
  const std::vector<std::unique_ptr<Service>>& all() const { return services_; }

 private:
  std::vector<std::unique_ptr<Service>> services_;
};

}  // namespace velmora::ipc
