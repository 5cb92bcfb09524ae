// libFuzzer target: the data: URL decoder must take any text without crashing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "data_url.h"

using namespace velmora::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)decode_data_url(text);
  auto r = decode_data_url("data:" + text);
  if (auto* ok = std::get_if<DataUrl>(&r))
    if (ok->mime_type.empty()) __builtin_trap();
  std::vector<std::uint8_t> out;
  (void)forgiving_base64(text, out);
  return 0;
}
