/*
 * Checks the notification permission query against real session buses. Each bus is a dbus-daemon
 * of its own in a temporary directory, and the code under test finds it through
 * DBUS_SESSION_BUS_ADDRESS. The first test goes through a bus without the name, with an owner,
 * with a startable service, then a dead address and no bus. The second calls the service's command
 * with no bus to ask. Both change process-wide variables, which a guard puts back.
 */
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/testing/fake_host.h"
#include "services/notification/notification_service.h"
#include "services/services.h"

namespace velmora {
namespace {

// A private session bus for the length of one test.
class PrivateBus {
 public:
  // Writes the configuration, starts the daemon and waits for its address. If the daemon cannot be
  // started the test is marked failed and the address stays empty.
  explicit PrivateBus(bool activatable) {
    // A writable array, because g_mkdtemp fills in the X characters in place.
    char tmpl[] = "/tmp/velmora-bus-XXXXXX";
    dir_ = g_mkdtemp(tmpl);
    std::string services = dir_ + "/services";
    g_mkdir(services.c_str(), 0700);
    // The service file alone makes the name activatable. The query only lists such names and never
    // starts one, so /bin/false will do as the program.
    if (activatable) {
      std::ofstream(services + "/org.freedesktop.Notifications.service")
          << "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n";
    }
    std::string config = dir_ + "/bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir_ << "</listen><servicedir>" << services
        << "</servicedir><policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    GError* error = nullptr;
    proc_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--nofork",
                             ("--config-file=" + config).c_str(), "--print-address=1", nullptr);
    if (!proc_) {
      ADD_FAILURE() << "dbus-daemon: " << error->message;
      g_error_free(error);
      return;
    }
    GDataInputStream* in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(proc_));
    gsize len = 0;
    // Blocks until the daemon prints its address, so clients cannot try to connect before there is
    // one.
    char* line = g_data_input_stream_read_line(in, &len, nullptr, nullptr);
    if (line) address_ = line;
    g_free(line);
    g_object_unref(in);
  }
  ~PrivateBus() {
    if (owner_) g_object_unref(owner_);
    if (proc_) {
      g_subprocess_force_exit(proc_);
      // Waits for the killed daemon to end before its directory is removed.
      g_subprocess_wait(proc_, nullptr, nullptr);
      g_object_unref(proc_);
    }
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
  }
  const std::string& address() const { return address_; }

  // Claims the name on a separate connection, as a notification daemon would. It returns void
  // because the ASSERT macros need that.
  void own(const char* name) {
    GError* error = nullptr;
    owner_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(owner_) << error->message;
    GVariant* r = g_dbus_connection_call_sync(owner_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    ASSERT_TRUE(r) << error->message;
    g_variant_unref(r);
  }

 private:
  std::string dir_;
  std::string address_;
  GSubprocess* proc_ = nullptr;
  // Stays open until the destructor, since the bus releases a name when its owner disconnects.
  GDBusConnection* owner_ = nullptr;
};

// Saves both variables that decide which bus is found and restores them even when an assertion
// leaves the test early.
class EnvGuard {
 public:
  EnvGuard() {
    if (const char* a = g_getenv("DBUS_SESSION_BUS_ADDRESS")) bus_ = a;
    if (const char* r = g_getenv("XDG_RUNTIME_DIR")) runtime_ = r;
  }
  ~EnvGuard() {
    restore("DBUS_SESSION_BUS_ADDRESS", bus_);
    restore("XDG_RUNTIME_DIR", runtime_);
  }

 private:
  static void restore(const char* k, const std::optional<std::string>& v) {
    // A variable that was unset before is removed again, not left as an empty string.
    if (v)
      g_setenv(k, v->c_str(), TRUE);
    else
      g_unsetenv(k);
  }
  std::optional<std::string> bus_, runtime_;
};

TEST(DesktopNotifications, AnswerFollowsTheSessionBus) {
  std::unique_ptr<char, decltype(&g_free)> daemon(g_find_program_in_path("dbus-daemon"), &g_free);
  if (!daemon) GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus-daemon)";
  EnvGuard env;
  {
    PrivateBus bus(false);
    g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
    auto nobody = desktop_notifications_available();
    ASSERT_TRUE(nobody.ok()) << nobody.error().message;
    EXPECT_FALSE(*nobody) << "nobody owns the name";
    bus.own("org.freedesktop.Notifications");
    auto owned = desktop_notifications_available();
    ASSERT_TRUE(owned.ok()) << owned.error().message;
    EXPECT_TRUE(*owned) << "a daemon owns the name";
  }
  {
    PrivateBus bus(true);
    g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
    auto activatable = desktop_notifications_available();
    ASSERT_TRUE(activatable.ok()) << activatable.error().message;
    EXPECT_TRUE(*activatable) << "the bus can start a daemon";
  }
  // A non-empty address passes the reachability check, so the failure has to come from the
  // connection attempt.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-bus", TRUE);
  auto silent = desktop_notifications_available();
  ASSERT_FALSE(silent.ok()) << "bus address that answers nothing";
  // Compares only the beginning, as the rest is GIO's own error text.
  EXPECT_EQ(silent.error().message.rfind("cannot connect to the session bus: ", 0), 0u) << silent.error().message;
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // GLib remembers the runtime directory after its first lookup. The calls above had an address
  // and returned before needing it, so this value still takes effect.
  g_setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir", TRUE);
  auto none = desktop_notifications_available();
  ASSERT_FALSE(none.ok()) << "no bus at all";
  EXPECT_EQ(none.error().message, "no session bus");
}

TEST(NotificationService, ServesOnlyThePermissionQuery) {
  EnvGuard env;
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  g_setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir", TRUE);
  auto service = make_notification_service();
  velmora::testing::FakeHost host;
  service->init(host);
  EXPECT_EQ(service->name(), "notification");
  ASSERT_EQ(service->commands().size(), 1u);
  velmora::testing::Captured cap;
  ipc::Call call;
  call.name = "plugin:notification|is_permission_granted";
  call.service = "notification";
  call.command = "is_permission_granted";
  service->commands().at("is_permission_granted")(call, cap.reply());
  ASSERT_TRUE(cap.out->has_value());
  // Null tells the page that the answer is unknown, which differs from false, a bus that offers no
  // notifications.
  EXPECT_TRUE((*cap.out)->json.is_null());
  // The page script must name the same command, or its query would never reach this handler.
  EXPECT_NE(service->page_script().find("plugin:notification|is_permission_granted"), std::string::npos);
}

}  // namespace
}  // namespace velmora
