// The real GTK chooser under Xvfb, driven by xdotool like a user would.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/testing/temp_dir.h"
#include "core/testing/fake_host.h"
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

// The id of the visible window with this title, waiting up to 20 s.
std::string find_window(const std::string& title) {
  for (int i = 0; i < 200; ++i) {
    std::string cmd = "xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | tail -1";
    std::string id;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[64];
      while (std::fgets(buf, sizeof buf, p)) id += buf;
      ::pclose(p);
    }
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    if (!id.empty()) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "no window titled %s\n", title.c_str());
  return {};
}
// Waits for the chooser window with this title and gives it the keyboard.
void focus(const std::string& title) {
  std::string id = find_window(title);
  if (!id.empty()) sh("xdotool windowfocus " + id);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
}
void keys(const std::string& k) { sh("xdotool key --clearmodifiers " + k); }
void type(const std::string& text) { sh("xdotool type --delay 15 '" + text + "'"); }
bool window_open(const std::string& title) {
  return std::system(("xdotool search --onlyvisible --name '^" + title + "$' >/dev/null 2>&1").c_str()) == 0;
}

// Types `text` into the chooser titled `title` and accepts it; tries again
// while the chooser is still there (a keystroke lost on a busy display).
void accept_typed(const std::string& title, const std::string& text) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    focus(title);
    keys("ctrl+l");
    keys("ctrl+a");
    type(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    keys("Return");
    for (int i = 0; i < 50 && window_open(title); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!window_open(title)) return;
  }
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    t.join();
    // Let the chooser go away before the next test.
    for (int i = 0; i < 50; ++i) {
      for (int k = 0; k < 100 && g_main_context_iteration(nullptr, FALSE); ++k) {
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
  auto out =
      pick("save", {{"defaultPath", "velmora-favorites-2026-12-16.json"}}, [&] { accept_typed("Save File", path); });
  ASSERT_TRUE(out);
  EXPECT_EQ(out->json, path);
  EXPECT_TRUE(scope.allows(path));
}

TEST_F(GtkChooserTest, OpenInAStartingFolderWithTheNameTyped) {
  std::string path = dir / "old.json";
  auto out = pick("open",
                  {{"title", "Import Favourites"},
                   {"defaultPath", dir.path().string()},
                   {"filters", Json::array({{{"name", "JSON"}, {"extensions", {"json"}}}})}},
                  [&] { accept_typed("Import Favourites", "old.json"); });  // relative to the starting folder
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
  // The chooser opens in the file's folder with its name proposed.
  auto out = pick("save", {{"defaultPath", existing}}, [&] {
    focus("Save File");
    keys("Return");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    keys("Escape");  // the replace question: no
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    still_open = window_open("Save File");
    accept_typed("Save File", other);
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
