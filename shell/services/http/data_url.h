// Decoding of `data:` URLs (the fetch standard's data: URL processor).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velmora::http {

struct DataUrl {
  std::string mime_type;  // serialised, "text/plain;charset=US-ASCII" by default
  std::vector<std::uint8_t> body;
};

// The kinds of failure of a data: URL, each with its own text.
enum class DataUrlError { Process, Decode };

// "failed to process data url" / "failed to decode data url into bytes"
std::string_view data_url_error_text(DataUrlError e);

// `url` is the whole URL text, starting with its "data:" scheme (any letter case).
// Fails with a DataUrlError kind and its text.
Result<DataUrl> decode_data_url(std::string_view url);

// Forgiving base64 decode; fails on text that is not base64.
Result<std::vector<std::uint8_t>> forgiving_base64(std::string_view in);

}  // namespace velmora::http
