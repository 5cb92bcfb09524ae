// The serving rule of the asset scheme: requested URL -> asset, MIME type and
// uncompressed bytes. Plain C++, no GTK.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/text.h"
#include "velmora/manifest.h"

namespace velmora::app {

// The asset scheme and the page origin it serves.
inline constexpr std::string_view kAssetScheme = "velmora";

struct AssetResponse {
  std::string path;         // requested path after steps 1-2, without its leading "/"
  std::string served_path;  // table key that was served ("/index.html" for a fallback)
  std::string mime;
  std::vector<std::uint8_t> body;
};

// Percent-decodes `s`; byte sequences that do not form UTF-8 become U+FFFD.
// A "%" not followed by two hex digits stays as it is.
std::string percent_decode_lossy(std::string_view s);

// The path of a request URL (steps 1 and 2 of the rule): "index.html" for the
// root, otherwise the decoded path without one leading and one trailing "/".
std::string request_path(std::string_view url, std::string_view origin = kPageOrigin);

// MIME type by the text after the last "." (the whole path when it has none).
std::string_view mime_from_extension(std::string_view path);

// MIME type by file signature, or nullopt when no signature is recognised.
std::optional<std::string_view> sniff_mime(std::span<const std::uint8_t> bytes);

// Decompresses a brotli stream; fails when it is not well-formed.
Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> in);

using DebugLog = std::function<void(const std::string&)>;

// The whole rule: look-up with fallbacks (each logged through `log`),
// decompression, MIME type. Fails with "asset not found: <path>" or
// "failed to decompress asset <served path>".
Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view url, std::string_view origin = kPageOrigin,
                                  const DebugLog& log = {});

}  // namespace velmora::app
