#include "redact.h"

#include <array>
#include <cstddef>
#include <initializer_list>

#include "core/text.h"

// Each pass reads the text left to right and tries its pattern only where the
// pattern's first run starts, so a long text takes linear time. The passes and
// their order are the page's (ui/platform/redact.ts), character classes included.

namespace velmora::http {
namespace {

constexpr std::string_view kMask = "***";
// URLs encoded within URLs deeper than this are masked whole.
constexpr int kMaxEncodedDepth = 4;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_scheme_char(char c) { return is_alnum(c) || c == '+' || c == '.' || c == '-'; }
// The end of an authority or a path segment.
bool ends_segment(char c) { return is_space(c) || c == '/' || c == '?' || c == '#'; }
// What an encoder leaves of an encoded URL: the unreserved characters, the escapes, "+".
bool is_encoded_char(char c) {
  return is_alnum(c) || std::string_view("-._~!*'()%+").find(c) != std::string_view::npos;
}
bool is_unreserved(char c) { return is_alnum(c) || std::string_view("-_.!~*'()").find(c) != std::string_view::npos; }

bool sensitive_name(std::string_view name) {
  const std::string n = text::lower(name);
  static constexpr std::array<std::string_view, 6> words = {"user", "pass", "token", "key", "auth", "session"};
  for (auto w : words)
    if (n.find(w) != std::string::npos) return true;
  return false;
}

std::string redact_at(std::string_view in, int depth);

// One pass: copies `in` left to right; where `replace(i, out)` matches at `i`, it has
// appended what stands for the match and gives where the copy goes on; elsewhere it gives
// npos, appends nothing, and the character is copied.
template <typename Replace>
std::string rewrite(std::string_view in, Replace replace) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    if (const std::size_t next = replace(i, out); next != std::string_view::npos)
      i = next;
    else
      out.push_back(in[i++]);
  }
  return out;
}

// Where a scheme ("http", "rtmp+tls") that starts at `i` ends, or npos: it starts
// with a letter that does not continue a word of scheme characters.
std::size_t scheme_end(std::string_view in, std::size_t i) {
  if (!is_alpha(in[i]) || (i > 0 && is_scheme_char(in[i - 1]))) return std::string_view::npos;
  std::size_t j = i + 1;
  while (j < in.size() && is_scheme_char(in[j])) ++j;
  return j;
}

// Where "scheme://" that starts at `i` ends, or npos.
std::size_t authority_start(std::string_view in, std::size_t i) {
  std::size_t j = scheme_end(in, i);
  return j != std::string_view::npos && in.substr(j).starts_with("://") ? j + 3 : std::string_view::npos;
}

// The end of a "%3A%2F%2F" at `j` (letters of any case, "%25" repeated for each
// further level of encoding), or npos.
std::size_t encoded_separator_end(std::string_view in, std::size_t j) {
  for (std::string_view hex : {"3A", "2F", "2F"}) {
    if (j >= in.size() || in[j] != '%') return std::string_view::npos;
    ++j;
    while (j + 1 < in.size() && in[j] == '2' && in[j + 1] == '5') j += 2;
    if (j + 2 > in.size() || !text::iequals(in.substr(j, 2), hex)) return std::string_view::npos;
    j += 2;
  }
  return j;
}

std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (is_unreserved(c)) {
      out.push_back(c);
    } else {
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

// "http%3A%2F%2F…": decoded, redacted and encoded again when it held a secret.
std::string redact_encoded_urls(std::string_view in, int depth) {
  return rewrite(in, [in, depth](std::size_t i, std::string& out) {
    const std::size_t j = scheme_end(in, i);
    std::size_t k = j == std::string_view::npos ? j : encoded_separator_end(in, j);
    if (k == std::string_view::npos) return std::string_view::npos;
    while (k < in.size() && is_encoded_char(in[k])) ++k;
    const std::string_view encoded = in.substr(i, k - i);
    if (depth >= kMaxEncodedDepth) {
      out.append(kMask);
    } else {
      const std::string decoded = text::utf8_lossy(text::percent_decode(encoded));
      const std::string redacted = redact_at(decoded, depth + 1);
      if (redacted == decoded)
        out.append(encoded);
      else
        out.append(percent_encode(redacted));
    }
    return k;
  });
}

// scheme://user:pass@host, up to the last "@" before the path: a password may hold a raw "@".
std::string mask_user_info(std::string_view in) {
  return rewrite(in, [in](std::size_t i, std::string& out) {
    const std::size_t k = authority_start(in, i);
    if (k == std::string_view::npos) return std::string_view::npos;
    std::size_t r = k;
    while (r < in.size() && !ends_segment(in[r])) ++r;
    const std::size_t at = r > k + 1 ? in.substr(k + 1, r - k - 1).rfind('@') : std::string_view::npos;
    if (at == std::string_view::npos) return std::string_view::npos;
    out.append(in.substr(i, k - i));
    out.append(kMask);
    out.push_back('@');
    return k + 1 + at + 1;
  });
}

// The end of a path segment of at least one character that starts at `i` and is
// followed by "/", or npos.
std::size_t segment_before_slash(std::string_view in, std::size_t i) {
  std::size_t e = i;
  while (e < in.size() && !ends_segment(in[e])) ++e;
  return e > i && e < in.size() && in[e] == '/' ? e : std::string_view::npos;
}

// Where the segments of "/<word>/<segment>/…/" that starts at `i` end (at the "/"
// after the last of `count` segments), or npos.
std::size_t path_segments_end(std::string_view in, std::size_t i, std::string_view word, std::size_t count) {
  const std::size_t start = i + 1 + word.size() + 1;
  if (in[i] != '/' || start > in.size() || !text::iequals(in.substr(i + 1, word.size()), word) || in[start - 1] != '/')
    return std::string_view::npos;
  std::size_t end = segment_before_slash(in, start);
  for (std::size_t n = 1; n < count && end != std::string_view::npos; ++n) end = segment_before_slash(in, end + 1);
  return end;
}

// "/<word>/" followed by `count` segments, each of them followed by "/": the
// segments become marks.
std::string mask_path_segments(std::string_view in, std::initializer_list<std::string_view> words, std::size_t count) {
  return rewrite(in, [in, words, count](std::size_t i, std::string& out) {
    for (std::string_view word : words) {
      const std::size_t end = path_segments_end(in, i, word, count);
      if (end == std::string_view::npos) continue;
      out.append(in.substr(i, word.size() + 2));
      for (std::size_t n = 0; n < count; ++n) {
        if (n > 0) out.push_back('/');
        out.append(kMask);
      }
      return end;
    }
    return std::string_view::npos;
  });
}

// scheme://host[:port]/<user>/<pass>/<numeric id>, the id ending the text or followed
// by anything but a letter, digit, "_", "-" or "/".
std::string mask_short_stream_path(std::string_view in) {
  return rewrite(in, [in](std::size_t i, std::string& out) {
    const std::size_t k = authority_start(in, i);
    const std::size_t host = k == std::string_view::npos ? k : segment_before_slash(in, k);
    const std::size_t user = host == std::string_view::npos ? host : segment_before_slash(in, host + 1);
    const std::size_t pass = user == std::string_view::npos ? user : segment_before_slash(in, user + 1);
    if (pass == std::string_view::npos) return std::string_view::npos;
    std::size_t d = pass + 1;
    while (d < in.size() && is_digit(in[d])) ++d;
    if (d == pass + 1 || (d < in.size() && (is_alnum(in[d]) || in[d] == '_' || in[d] == '/' || in[d] == '-')))
      return std::string_view::npos;
    out.append(in.substr(i, host + 1 - i));
    out.append(kMask);
    out.push_back('/');
    out.append(kMask);
    return pass;
  });
}

std::string mask_value(std::string_view value) {
  if (value.empty()) return {};
  // Keep a closing bracket that ends a quoted URL, such as "(http://…&password=x)".
  std::string out(kMask);
  if (value.find('(') == std::string_view::npos) {
    std::size_t closers = value.size();
    while (closers > 0 && value[closers - 1] == ')') --closers;
    out.append(value.substr(closers));
  }
  return out;
}

// "?name=value", "&name=value", ";name=value": the value of a secret name becomes the
// mark. The value of another name is read on as text: it may be a URL with a query of
// its own.
std::string mask_query_values(std::string_view in) {
  auto ends_name = [](char c) { return is_space(c) || std::string_view("=&#?;").find(c) != std::string_view::npos; };
  auto ends_value = [](char c) { return is_space(c) || c == '&' || c == '#' || c == ';'; };
  return rewrite(in, [in, ends_name, ends_value](std::size_t i, std::string& out) {
    if (in[i] != '?' && in[i] != '&' && in[i] != ';') return std::string_view::npos;
    std::size_t e = i + 1;
    while (e < in.size() && !ends_name(in[e])) ++e;
    if (e == in.size() || in[e] != '=') return std::string_view::npos;
    const std::string_view name = in.substr(i + 1, e - i - 1);
    out.append(in.substr(i, e + 1 - i));
    if (!sensitive_name(name)) return e + 1;
    std::size_t w = e + 1;
    while (w < in.size() && !ends_value(in[w])) ++w;
    out.append(mask_value(in.substr(e + 1, w - e - 1)));
    return w;
  });
}

std::string redact_at(std::string_view in, int depth) {
  std::string s = in.find('%') != std::string_view::npos ? redact_encoded_urls(in, depth) : std::string(in);
  s = mask_user_info(s);
  s = mask_path_segments(s, {"live", "movie", "series", "timeshift"}, 2);
  s = mask_path_segments(s, {"hlsr"}, 3);
  s = mask_path_segments(s, {"token"}, 1);
  s = mask_short_stream_path(s);
  return mask_query_values(s);
}

}  // namespace

std::string redact_url(std::string_view text) { return redact_at(text, 0); }

}  // namespace velmora::http
