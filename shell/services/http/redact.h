// Credentials out of the shell's own log lines, by the rule the page uses for its
// texts (ui/platform/redact.ts; both are checked against
// tests/fixtures/redaction-cases.json): URL user information (up to the last "@"
// before the path), the values of query parameters whose names mention a user,
// password, token, key, auth or session, the account segments of the stream paths
// "/live/", "/movie/", "/series/", "/timeshift/" and "/hlsr/<token>/", of the short
// form "scheme://host/<user>/<pass>/<id>" and a "/token/<t>/" path segment; a URL
// percent-encoded inside another is decoded, redacted and encoded again.
#pragma once

#include <string>
#include <string_view>

namespace velmora::http {

// Any text: URLs are found wherever they stand in it; "***" stands where a secret was.
std::string redact_url(std::string_view text);

}  // namespace velmora::http
