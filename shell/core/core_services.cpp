/*
 * Builds the shell's own services in a fixed order. Those made from an empty table only claim a
 * name, while the resources service has one command, close, which reaches the calling webview's
 * resources through the host stored by init.
 */
#include "core/core_services.h"

#include <string>

#include "core/table_service.h"
#include "services/services.h"

namespace velmora {

namespace {

class ResourcesService : public ipc::Service {
 public:
  ResourcesService() {
    table_["close"] = [this](ipc::Call call, ipc::Reply reply) {
      const auto rid = ipc::resource_id_arg(call);
      // A call before init and a close that returns false give the same error. The lookup goes by
      // the calling webview's id, not by anything in the arguments.
      if (!host_ || !host_->resources(call.webview_id).close(rid)) throw ipc::CommandError(ipc::unknown_resource(rid));
      reply.json(nullptr);
    };
  }
  std::string_view name() const override { return "resources"; }
  void init(ipc::Host& host) override { host_ = &host; }
  const ipc::CommandTable& commands() const override { return table_; }

 private:
  ipc::Host* host_ = nullptr;
  ipc::CommandTable table_;
};

// The dispatcher finds such a service but no command in it: once permitted, "plugin:path|join"
// fails with "Command join not found", not "plugin path not found".
std::unique_ptr<ipc::Service> empty_service(const char* name) {
  return std::make_unique<ipc::TableService>(name, ipc::CommandTable{});
}

}  // namespace

std::unique_ptr<ipc::Service> make_resources_service() { return std::make_unique<ResourcesService>(); }

std::vector<std::unique_ptr<ipc::Service>> make_core_services() {
  std::vector<std::unique_ptr<ipc::Service>> out;
  out.push_back(empty_service("path"));
  out.push_back(empty_service("event"));
  out.push_back(make_window_service());
  out.push_back(empty_service("webview"));
  out.push_back(empty_service("app"));
  out.push_back(make_resources_service());
  out.push_back(empty_service("image"));
  out.push_back(empty_service("menu"));
  return out;
}

}  // namespace velmora
