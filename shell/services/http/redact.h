// Credentials out of the shell's own log lines: URL user info, the values of
// query parameters whose names mention a user, password, token, key, auth or
// session, and the user and password segments of "/live/<user>/<pass>/" paths.
#pragma once

#include <string>
#include <string_view>

namespace velmora::http {

std::string redact_url(std::string_view url);

}  // namespace velmora::http
