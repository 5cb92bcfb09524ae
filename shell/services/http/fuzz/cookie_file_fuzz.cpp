// libFuzzer target: the `.cookies` reader and the Set-Cookie parser must take
// any bytes without crashing, and what they accept must write back and reload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cookie_jar.h"

using namespace velmora::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const std::int64_t now = 1800000000;
  CookieJar jar;
  if (auto cookies = read_cookie_file(text)) jar.load(std::move(cookies).value(), now);
  jar.store(text, CookieUrl{true, "tv.example.com", "/a/b"}, now);
  (void)parse_cookie_date(text);
  (void)jar.header_for(CookieUrl{true, "tv.example.com", "/a/b/c"}, now);
  std::string saved = jar.persistent_json(now);
  auto reread = read_cookie_file(saved);
  if (!reread) __builtin_trap();  // what the jar writes always reads back
  CookieJar again;
  again.load(std::move(reread).value(), now);
  if (again.persistent_json(now) != saved) __builtin_trap();
  return 0;
}
