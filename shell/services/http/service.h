// The HTTP service's construction options. The program uses
// make_http_service() (compiled-in roots only); test builds of this library
// also offer a factory that trusts one more root, for loopback HTTPS.
#pragma once

#include <memory>
#include <string>

#include "core/ipc.h"

namespace velmora::http {

struct ServiceOptions {
  std::string extra_root_pem;
};

#ifdef VELMORA_HTTP_TEST_HOOKS
std::unique_ptr<ipc::Service> make_service_for_tests(ServiceOptions options);
#endif

// Compiled-in root certificates (PEM).
std::string_view compiled_roots();

}  // namespace velmora::http

#ifdef VELMORA_HTTP_TEST_HOOKS
namespace velmora::http {
// Transfers the service's network thread is driving.
std::size_t active_transfers(const ipc::Service& s);
}  // namespace velmora::http
#endif
