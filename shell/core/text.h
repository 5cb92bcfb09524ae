// Text helpers shared by the shell's units: percent-decoding and UTF-8 checks.
#pragma once

#include <string>
#include <string_view>

namespace velmora::text {

// Value of one hex digit, -1 for any other character.
int hex_digit(char c);

// Decodes every "%XX" to its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Replaces every ill-formed UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace velmora::text
