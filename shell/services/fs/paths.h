// Path texts as the page sends them: percent-encoded header values, file
// URLs, base directories.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"

namespace velmora::fs {

// The local path of a file URL ("file:///a/b", "file://localhost/a/b",
// "file:/a/b"), percent-decoded, without query or fragment. nullopt when the
// text is a file URL that names no local path (another host, a NUL byte).
// Texts that are not file URLs come back unchanged.
std::optional<std::string> file_url_to_path(std::string_view text);

// Base directories by the code the page sends: a number or a name
// ("Home", "AppCache", ...). nullopt for an unknown code or a folder this
// desktop does not define.
std::optional<std::string> base_directory(const std::string& code, const std::string& identifier,
                                          const std::string& app_cache_dir);

}  // namespace velmora::fs
