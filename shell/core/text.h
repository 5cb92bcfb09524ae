// Text helpers shared by the shell's units: ASCII letter case, percent-decoding and UTF-8
// checks. (Prefix and suffix tests are std::string_view's starts_with/ends_with.)
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace velmora::text {

// ASCII lower case (header names, schemes, cookie attributes); other bytes as they are.
std::string lower(std::string_view s);

// Equality and prefix test ignoring ASCII letter case.
bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view s, std::string_view prefix);

// Whether `s` is a non-empty HTTP token (method and header names, MIME type parts).
bool is_token(std::string_view s);

// Value of one hex digit, -1 for any other character.
int hex_digit(char c);

// Decodes every "%XX" to its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s);

// Fails unless the bytes are well-formed UTF-8, with the text the page sees:
// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
Status check_utf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Replaces every ill-formed UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace velmora::text
