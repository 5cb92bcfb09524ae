// The real GTK chooser under Xvfb, driven by xdotool like a user would.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "../../fs/tests/fake_host.h"
#include "../../fs/tests/tmpdir.h"
#include "services/dialog/dialog_service.h"

namespace velmora::dialog {
namespace {

using ipc::Json;
using ipc::Outcome;
using velmora::testing::FakeHost;
using velmora::testing::TempDir;

void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
}

// Waits for the chooser window with this title and gives it the keyboard.
void focus(const std::string& title) {
  sh("xdotool search --sync --onlyvisible --name '^" + title + "$' windowfocus --sync >/dev/null 2>&1");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
}
void keys(const std::string& k) { sh("xdotool key --clearmodifiers " + k); }
void type(const std::string& text) { sh("xdotool type --delay 15 '" + text + "'"); }
bool window_open(const std::string& title) {
  return std::system(("xdotool search --onlyvisible --name '^" + title + "$' >/dev/null 2>&1").c_str()) == 0;
}

class GtkChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service = make_dialog_service_with(make_gtk_dialogs(), scope);
    service->init(host);
    dir.write("old.json", "old");
  }

  // Runs the command; `user` acts on the screen from another thread while
  // the main loop runs here.
  std::optional<Outcome> pick(const std::string& cmd, Json options, std::function<void()> user) {
    std::optional<Outcome> out;
    std::atomic<bool> done{false};
    ipc::Reply reply([&](Outcome o) {
      out = std::move(o);
      done = true;
    });
    service->commands().find(cmd)->second(velmora::testing::json_call("dialog", cmd, {{"options", options}}), reply);
    std::thread t(user);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    t.join();
    // Let the chooser go away before the next test.
    for (int i = 0; i < 50; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
  }

  TempDir dir;
  FileScope scope;
  FakeHost host;
  std::unique_ptr<ipc::Service> service;
};

TEST_F(GtkChooserTest, TypedPathIsAnsweredAndJoinsTheScope) {
  std::string path = dir / "export.json";
  auto out = pick("save", {{"defaultPath", "velmora-favorites-2026-12-16.json"}}, [&] {
    focus("Save File");
    keys("ctrl+a");
    type(path);
    keys("Return");
  });
  ASSERT_TRUE(out);
  EXPECT_EQ(out->json, path);
  EXPECT_TRUE(scope.allows(path));
}

TEST_F(GtkChooserTest, OpenWithLocationTyped) {
  std::string path = dir / "old.json";
  auto out = pick("open", {{"title", "Import Favourites"}, {"filters", Json::array({{{"name", "JSON"}, {"extensions", {"json"}}}})}},
                  [&] {
                    focus("Import Favourites");
                    keys("ctrl+l");
                    type(path);
                    keys("Return");
                  });
  ASSERT_TRUE(out);
  EXPECT_EQ(out->json, path);
  EXPECT_TRUE(scope.allows(path));
}

TEST_F(GtkChooserTest, CancelAnswersNull) {
  auto out = pick("open", Json::object(), [&] {
    focus("Open File");
    keys("Escape");
  });
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->json.is_null());
}

TEST_F(GtkChooserTest, DecliningTheOverwriteReturnsToTheChooser) {
  std::string existing = dir / "old.json", other = dir / "other.json";
  bool still_open = false;
  auto out = pick("save", Json::object(), [&] {
    focus("Save File");
    keys("ctrl+a");
    type(existing);
    keys("Return");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    keys("Escape");  // the replace question: no
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    still_open = window_open("Save File");
    focus("Save File");
    keys("ctrl+a");
    type(other);
    keys("Return");
  });
  EXPECT_TRUE(still_open);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->json, other);
  EXPECT_EQ(dir.read("old.json"), "old");
  EXPECT_FALSE(scope.allows(existing));
}

}  // namespace
}  // namespace velmora::dialog

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
