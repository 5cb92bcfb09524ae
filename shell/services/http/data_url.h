// Decoding of `data:` URLs (the fetch standard's data: URL processor).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::http {

struct DataUrl {
  std::string mime_type;  // serialised, "text/plain;charset=US-ASCII" by default
  std::vector<std::uint8_t> body;
};

enum class DataUrlError { Process, Decode };

// "failed to process data url" / "failed to decode data url into bytes"
std::string_view data_url_error_text(DataUrlError e);

// `url` is the whole URL text, starting with its "data:" scheme (any letter case).
std::variant<DataUrl, DataUrlError> decode_data_url(std::string_view url);

// Forgiving base64 decode; false on failure.
bool forgiving_base64(std::string_view in, std::vector<std::uint8_t>& out);

}  // namespace velmora::http
