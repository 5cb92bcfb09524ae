#include "core/text.h"

#include <cctype>
#include <cstdint>

namespace velmora::text {

namespace {
char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_char(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_char(a[i]) != lower_char(b[i])) return false;
  return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    switch (c) {
      case '!':
      case '#':
      case '$':
      case '%':
      case '&':
      case '\'':
      case '*':
      case '+':
      case '-':
      case '.':
      case '^':
      case '_':
      case '`':
      case '|':
      case '~':
        continue;
      default:
        return false;
    }
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

namespace {

// The UTF-8 sequence that starts at s[i]: its full width (1 for ASCII, 0 for a byte that
// starts none) and how many of its bytes are well formed (the longest well-formed prefix,
// at least the first byte). Overlong forms, surrogates and values past U+10FFFF are not
// well formed: their second byte is out of range.
struct Sequence {
  std::size_t width;
  std::size_t valid;
};

Sequence sequence_at(std::string_view text, std::size_t i) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char c = s[i];
  if (c < 0x80) return {1, 1};
  std::size_t width = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF)
    width = 2;
  else if (c == 0xE0)
    width = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC)
    width = 3;
  else if (c == 0xED)
    width = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF)
    width = 3;
  else if (c == 0xF0)
    width = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3)
    width = 4;
  else if (c == 0xF4)
    width = 4, hi = 0x8F;
  if (width == 0) return {0, 1};
  std::size_t k = 1;
  while (k < width && i + k < text.size()) {
    const unsigned char b = s[i + k];
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
    ++k;
  }
  return {width, k};
}

}  // namespace

Status check_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Sequence seq = sequence_at(text, i);
    if (seq.valid == seq.width) {
      i += seq.width;
      continue;
    }
    if (seq.width != 0 && i + seq.valid >= text.size())
      return fail("incomplete utf-8 byte sequence from index " + std::to_string(i));
    return fail("invalid utf-8 sequence of " + std::to_string(seq.valid) + " bytes from index " + std::to_string(i));
  }
  return {};
}

bool is_valid_utf8(std::string_view text) { return check_utf8(text).ok(); }

std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    // A well-formed sequence is kept; an ill-formed one (its longest well-formed prefix,
    // or one byte) becomes one U+FFFD.
    const Sequence seq = sequence_at(in, i);
    if (seq.valid == seq.width)
      out.append(in.substr(i, seq.width));
    else
      out += kReplacement;
    i += seq.valid;
  }
  return out;
}

}  // namespace velmora::text
