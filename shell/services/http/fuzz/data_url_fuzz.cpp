// libFuzzer target: the data: URL decoder must take any text without crashing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "data_url.h"

using namespace velmora::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)decode_data_url(text);
  auto r = decode_data_url("data:" + text);
  if (r && r->mime_type.empty()) __builtin_trap();
  if (!r && r.error().message.empty()) __builtin_trap();
  (void)forgiving_base64(text);
  return 0;
}
