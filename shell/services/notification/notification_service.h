// Pieces of the notification service that tests reach directly.
#pragma once

#include <string>

#include "core/result.h"

namespace velmora {

// Whether the desktop can show notifications: a daemon owns, or the session
// bus can start one for, org.freedesktop.Notifications. Fails when there is no
// session bus to ask, or it does not answer.
Result<bool> desktop_notifications_available();

// The script that replaces the page's Notification API.
std::string notification_page_script();

}  // namespace velmora
