/*
 * Walks the bytes once and stops at the first fault, reporting where the sequence began and
 * whether it is wrong or merely cut off by the end.
 */
#include "utf8.h"

namespace velmora::http {

std::optional<std::string> utf8_error(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  auto invalid = [&](std::size_t len) {
    return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " + std::to_string(i);
  };
  auto incomplete = [&] { return "incomplete utf-8 byte sequence from index " + std::to_string(i); };
  auto cont = [&](std::size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Stray continuation bytes, C0, C1 and anything above F4 get width 0, as none can start a
    // sequence.
    std::size_t width = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (width == 0) return invalid(1);
    // Second byte ranges that exclude overlongs, surrogates and > U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    if (i + 1 >= n) return incomplete();
    if (p[i + 1] < lo || p[i + 1] > hi) return invalid(1);
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return incomplete();
      // The k bytes before this one were good: E2 82 41 fails at k = 2 and reports two.
      if (!cont(i + k)) return invalid(k);
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace velmora::http
