// Services that only the test executable registers (after the program's six).
//
// A test-only service registers its factory from a source file of its own:
//
//   #include "test_services.h"
//   VELMORA_TEST_SERVICE(make_echo_service);
//
// and adds that file (and any library it needs) from its CMakeLists.txt:
//
//   set_property(GLOBAL APPEND PROPERTY VELMORA_TEST_SHELL_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/echo_service.cpp)
//   set_property(GLOBAL APPEND PROPERTY VELMORA_TEST_SHELL_LIBRARIES my_library)
#pragma once

#include <memory>
#include <vector>

#include "core/ipc.h"

namespace velmora::testshell {

using ServiceFactory = std::unique_ptr<ipc::Service> (*)();

void register_service_factory(ServiceFactory factory);
std::vector<std::unique_ptr<ipc::Service>> make_registered_services();

struct RegisterService {
  explicit RegisterService(ServiceFactory factory) { register_service_factory(factory); }
};

}  // namespace velmora::testshell

#define VELMORA_TEST_SERVICE(factory) \
  static const ::velmora::testshell::RegisterService velmora_test_service_##factory { &factory }
