// Without a display: the label rules. The fullscreen change itself is tested
// in the real shell under a window manager.
#include <gtest/gtest.h>

#include "core/testing/fake_host.h"
#include "services/services.h"

namespace velmora {
namespace {

using ipc::Json;

TEST(WindowService, UnknownLabelsFailWithWindowNotFound) {
  testing::FakeHost host;  // no windows at all
  auto service = make_window_service();
  service->init(host);
  struct Case {
    std::string command;
    Json args;
    std::string error;
  } cases[] = {
      {"is_fullscreen", {{"label", "main"}}, "window not found"},
      {"is_fullscreen", Json::object(), "window not found"},  // the calling window
      {"set_fullscreen", {{"label", "other"}, {"value", true}}, "window not found"},
      {"set_fullscreen", {{"label", "main"}}, "command set_fullscreen missing required key value"},
      {"set_fullscreen", {{"label", "main"}, {"value", "yes"}}, "invalid args `value` for command `set_fullscreen`: "},
  };
  for (const auto& c : cases) {
    auto out = testing::run(*service, testing::json_call("window", c.command, c.args));
    ASSERT_TRUE(out) << c.command;
    EXPECT_EQ(out->error.substr(0, c.error.size()), c.error) << c.command << " " << c.args.dump();
  }
}

}  // namespace
}  // namespace velmora
