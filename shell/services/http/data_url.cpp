/*
 * Turns the text of a data: URL into a MIME type and body bytes. decode_data_url splits at the
 * first comma: the part before it goes through parse_mime, and the part after it is
 * percent-decoded and, when the media type ends in ";base64", run through forgiving_base64. A
 * media type that does not parse falls back to the default, whereas a wrong scheme, a missing
 * comma or bad base64 fails the call. No state is kept between calls.
 */
#include "data_url.h"

#include <cctype>

#include "core/text.h"

namespace velmora::http {
namespace {

bool ascii_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && ascii_ws(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && ascii_ws(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

using text::is_token;
using text::lower;

// MIME type parse and serialise (simplified from the MIME Sniffing standard);
// empty when the text is not a MIME type.
std::string parse_mime(std::string_view in) {
  std::string_view s = trim_ws(in);
  std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view type = s.substr(0, slash);
  std::size_t semi = s.find(';', slash);
  std::string_view sub =
      trim_ws(s.substr(slash + 1, semi == std::string_view::npos ? std::string_view::npos : semi - slash - 1));
  // Both halves must be tokens. The empty result makes decode_data_url use its default type.
  if (!is_token(type) || !is_token(sub)) return {};
  std::string out = lower(type) + "/" + lower(sub);
  std::vector<std::pair<std::string, std::string>> params;
  std::string_view rest = semi == std::string_view::npos ? std::string_view{} : s.substr(semi + 1);
  while (!rest.empty()) {
    std::size_t next = rest.find(';');
    std::string_view p = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
    while (!p.empty() && ascii_ws(static_cast<unsigned char>(p.front()))) p.remove_prefix(1);
    std::size_t eq = p.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = lower(p.substr(0, eq));
    std::string_view value = p.substr(eq + 1);
    std::string v;
    // A quoted value ends at the next unescaped quote, and anything after that is dropped. A
    // backslash keeps the character behind it literally; a missing closing quote takes the rest.
    if (!value.empty() && value.front() == '"') {
      std::size_t k = 1;
      for (; k < value.size() && value[k] != '"'; ++k) {
        if (value[k] == '\\' && k + 1 < value.size()) ++k;
        v.push_back(value[k]);
      }
    } else {
      v = std::string(trim_ws(value));
      // Only an unquoted empty value drops its parameter; a quoted empty one is kept.
      if (v.empty()) continue;
    }
    if (!is_token(name)) continue;
    // The first parameter of a name wins; later ones are ignored.
    bool dup = false;
    for (auto& [n, _] : params) dup |= n == name;
    if (!dup) params.emplace_back(name, v);
  }
  for (auto& [n, v] : params) {
    out += ";" + n + "=";
    // A value that is not a token is quoted again, with quotes and backslashes escaped, so it
    // reads back as the same value.
    if (is_token(v)) {
      out += v;
    } else {
      out += '"';
      for (char c : v) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    }
  }
  return out;
}

}  // namespace

std::string_view data_url_error_text(DataUrlError e) {
  return e == DataUrlError::Process ? "failed to process data url" : "failed to decode data url into bytes";
}

// Whitespace may stand anywhere. Padding is optional, but is removed only where it completes a
// multiple of four; any other '=' fails as a character outside the alphabet.
Result<std::vector<std::uint8_t>> forgiving_base64(std::string_view in) {
  std::string s;
  s.reserve(in.size());
  for (char c : in)
    if (!ascii_ws(static_cast<unsigned char>(c))) s.push_back(c);
  if (s.size() % 4 == 0 && !s.empty()) {
    if (s.back() == '=') s.pop_back();
    if (!s.empty() && s.back() == '=') s.pop_back();
  }
  // One leftover character carries 6 bits, too few for a byte.
  if (s.size() % 4 == 1) return fail("base64 text of a length no bytes have");
  std::vector<std::uint8_t> out;
  out.reserve(s.size() * 3 / 4);
  std::uint32_t buf = 0;
  int bits = 0;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      return fail("a character outside the base64 alphabet");
    // Old bits shift out at the top of the unsigned buffer, which is fine since at most the low 14
    // are still needed. "TWE=" loses its padding and gives 18 bits: two bytes, "Ma", with the last
    // 2 bits dropped.
    buf = (buf << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buf >> bits) & 0xff));
    }
  }
  return out;
}

namespace {

Error data_url_failure(DataUrlError kind) { return fail(kind, std::string(data_url_error_text(kind))); }

}  // namespace

Result<DataUrl> decode_data_url(std::string_view url) {
  if (url.size() < 5 || lower(url.substr(0, 5)) != "data:") return data_url_failure(DataUrlError::Process);
  std::string_view rest = url.substr(5);
  // Done before the comma search and the decoding, so a '#' meant as data has to be written as
  // %23.
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return data_url_failure(DataUrlError::Process);
  std::string_view mime = trim_ws(rest.substr(0, comma));
  // Decoding follows the split, so a %2C in the media type does not count as the separator.
  std::string body = text::percent_decode(rest.substr(comma + 1));
  bool base64 = false;
  // ";base64" at the end of the media type, with optional spaces before "base64".
  if (std::size_t semi = mime.rfind(';'); semi != std::string_view::npos) {
    std::string_view tail = mime.substr(semi + 1);
    while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
    if (lower(tail) == "base64") {
      base64 = true;
      mime = trim_ws(mime.substr(0, semi));
    }
  }
  DataUrl out;
  if (base64) {
    auto bytes = forgiving_base64(body);
    // The decoder's own message is replaced by the fixed text of the Decode kind.
    if (!bytes) return data_url_failure(DataUrlError::Decode);
    out.body = std::move(bytes).value();
  } else {
    out.body.assign(body.begin(), body.end());
  }
  std::string m = std::string(mime);
  // Parameters without a type belong to text/plain: ";charset=utf-8" becomes
  // "text/plain;charset=utf-8".
  if (!m.empty() && m.front() == ';') m = "text/plain" + m;
  out.mime_type = parse_mime(m);
  if (out.mime_type.empty()) out.mime_type = "text/plain;charset=US-ASCII";
  return out;
}

}  // namespace velmora::http
