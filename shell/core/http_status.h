// HTTP pieces shared by the HTTP and updater services and the command scheme:
// header lists and the standard reason phrases.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// Header name and value pairs in the order they were given or received (names as written).
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The standard reason phrase of a status code ("Not Found"), empty for a code without one.
std::string_view reason_phrase(long status);

}  // namespace velmora
