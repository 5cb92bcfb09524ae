// Services by name, in registration order.
#pragma once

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
  const std::vector<std::unique_ptr<Service>>& all() const { return services_; }

 private:
  std::vector<std::unique_ptr<Service>> services_;
};

}  // namespace velmora::ipc
