// Factories of the shell's services. The start-up registers them in order:
// dialog, fs, http, notification, updater, process; window is a core service.
#pragma once

#include <memory>

#include "core/ipc.h"

namespace velmora {

std::unique_ptr<ipc::Service> make_dialog_service();
std::unique_ptr<ipc::Service> make_fs_service();
std::unique_ptr<ipc::Service> make_http_service();
std::unique_ptr<ipc::Service> make_notification_service();
std::unique_ptr<ipc::Service> make_updater_service();
std::unique_ptr<ipc::Service> make_process_service();
std::unique_ptr<ipc::Service> make_window_service();

}  // namespace velmora
