// UTF-8 validation with the conversion texts the page sees.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::http {

// nullopt when valid UTF-8, else the conversion text:
// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace velmora::http
