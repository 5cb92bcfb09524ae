// Desktop notifications: the page's Notification API backed by the shell.
// Only the permission query is served; whether notifications can be shown
// is asked of the session bus (a daemon owning org.freedesktop.Notifications,
// or one that the bus can start).
#include "services/notification/notification_service.h"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

#include "core/table_service.h"
#include "glib/owned.h"
#include "services/notification/notification_page_script.h"
#include "services/services.h"

namespace velmora {

namespace {

constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr int kBusTimeoutMs = 2000;

using BusPtr = glib::GPtr<GDBusConnection>;
using VariantPtr = glib::GVariantPtr;
using ErrorPtr = glib::GErrorPtr;

// Connecting with no session bus address would make GIO launch a bus of its
// own; without an address or the user's bus socket there is nobody to ask.
bool session_bus_reachable() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = g_get_user_runtime_dir();
  if (!runtime) return false;
  glib::GCharPtr socket(g_build_filename(runtime, "bus", nullptr));
  return g_file_test(socket.get(), G_FILE_TEST_EXISTS);
}

Error bus_failure(std::string what, const GError* error) {
  return fail(std::move(what) + ": " + (error ? error->message : "no reason given"));
}

Result<VariantPtr> bus_call(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type) {
  GError* raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(reply_type),
                                               G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!reply) return bus_failure(std::string("the session bus did not answer ") + method, error.get());
  return reply;
}

}  // namespace

Result<bool> desktop_notifications_available() {
  if (!session_bus_reachable()) return fail("no session bus");
  // A connection of our own: the shared one ends the process when the bus goes away.
  GError* raw_error = nullptr;
  glib::GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  ErrorPtr address_error(raw_error);
  if (!address) return bus_failure("no session bus address", address_error.get());
  raw_error = nullptr;
  BusPtr bus(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!bus) return bus_failure("cannot connect to the session bus", error.get());
  struct Closer {
    GDBusConnection* c;
    ~Closer() { g_dbus_connection_close_sync(c, nullptr, nullptr); }
  } closer{bus.get()};

  auto owned = bus_call(bus.get(), "NameHasOwner", g_variant_new("(s)", kNotificationsName), "(b)");
  if (!owned) return owned.error();
  gboolean has_owner = FALSE;
  g_variant_get(owned->get(), "(b)", &has_owner);
  if (has_owner) return true;

  auto names = bus_call(bus.get(), "ListActivatableNames", nullptr, "(as)");
  if (!names) return names.error();
  GVariantIter* iter = nullptr;
  g_variant_get(names->get(), "(as)", &iter);
  bool activatable = false;
  const gchar* name = nullptr;
  while (g_variant_iter_next(iter, "&s", &name))
    if (g_strcmp0(name, kNotificationsName) == 0) activatable = true;
  g_variant_iter_free(iter);
  return activatable;
}

std::string notification_page_script() { return std::string(kNotificationPageScript); }

namespace {

class NotificationService : public ipc::Service {
 public:
  NotificationService() {
    table_["is_permission_granted"] = [this](ipc::Call, ipc::Reply reply) {
      // When the bus cannot be asked the page hears "unknown" (null); why is a debug message.
      auto answer = [reply] {
        auto available = desktop_notifications_available();
        if (!available) g_debug("notification permission unknown: %s", available.error().message.c_str());
        reply.json(available ? ipc::Json(*available) : ipc::Json(nullptr));
      };
      // The bus is asked off the main thread.
      if (host_)
        host_->spawn(answer);
      else
        answer();
    };
  }
  std::string_view name() const override { return "notification"; }
  void init(ipc::Host& host) override { host_ = &host; }
  const ipc::CommandTable& commands() const override { return table_; }
  std::string page_script() const override { return notification_page_script(); }

 private:
  ipc::Host* host_ = nullptr;
  ipc::CommandTable table_;
};

}  // namespace

std::unique_ptr<ipc::Service> make_notification_service() { return std::make_unique<NotificationService>(); }

}  // namespace velmora
