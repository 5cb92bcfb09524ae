// Standard HTTP reason phrases, shared by the HTTP and updater services.
#pragma once

#include <string_view>

namespace velmora {

// The standard reason phrase of a status code ("Not Found"), empty for a code without one.
std::string_view reason_phrase(long status);

}  // namespace velmora
