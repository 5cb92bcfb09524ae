#include "app/asset_server.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace velmora::app {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Expected length and the allowed range of the second byte.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take the longest valid prefix; an incomplete one becomes one U+FFFD.
    std::size_t k = 1;
    while (k < len && i + k < n) {
      unsigned char b = s[i + k];
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
      ++k;
    }
    if (k == len) out.append(in.substr(i, len));
    else out += kReplacement;
    i += k;
  }
  return out;
}

std::string percent_decode_lossy(std::string_view s) {
  std::string raw;
  raw.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex_value(s[i + 1]);
      int l = hex_value(s[i + 2]);
      if (h >= 0 && l >= 0) {
        raw += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    raw += s[i];
  }
  return utf8_lossy(raw);
}

std::string request_path(std::string_view url, std::string_view origin) {
  if (auto cut = url.find_first_of("?#"); cut != std::string_view::npos) url = url.substr(0, cut);
  std::string_view path;
  if (starts_with(url, origin) && url.size() > origin.size()) path = url.substr(origin.size());
  if (ends_with(path, "/")) path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string_view mime_from_extension(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Row {
    std::string_view ext, mime;
  };
  static constexpr Row table[] = {
      {"css", "text/css"},         {"less", "text/css"},
      {"sass", "text/css"},        {"styl", "text/css"},
      {"csv", "text/csv"},         {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"json", "application/json"}, {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},        {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},  {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const auto& r : table)
    if (r.ext == ext) return r.mime;
  return "text/html";
}

std::optional<std::string_view> sniff_mime(std::span<const std::uint8_t> b) {
  auto at = [&](std::size_t off, std::string_view sig) {
    return b.size() >= off + sig.size() && std::memcmp(b.data() + off, sig.data(), sig.size()) == 0;
  };
  using namespace std::string_view_literals;
  if (at(0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (at(0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (at(0, "GIF87a"sv) || at(0, "GIF89a"sv)) return "image/gif";
  if (at(0, "RIFF"sv) && at(8, "WEBP"sv)) return "image/webp";
  if (at(0, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (at(0, "wOFF"sv)) return "font/woff";
  if (at(0, "wOF2"sv)) return "font/woff2";
  if (at(0, "OTTO"sv)) return "font/otf";
  if (at(0, "\x00\x01\x00\x00\x00"sv)) return "font/ttf";
  if (at(0, "%PDF-"sv)) return "application/pdf";
  if (at(0, "PK\x03\x04"sv)) return "application/zip";
  if (at(0, "\x1F\x8B"sv)) return "application/gzip";
  if (at(0, "\x00" "asm"sv)) return "application/wasm";
  if (at(4, "ftyp"sv)) return "video/mp4";
  if (at(0, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  if (at(0, "OggS"sv)) return "audio/ogg";
  if (at(0, "ID3"sv)) return "audio/mpeg";
  return std::nullopt;
}

bool brotli_decompress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  out.clear();
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return false;
  const std::uint8_t* next_in = in.data();
  std::size_t avail_in = in.size();
  out.resize(std::max<std::size_t>(in.size() * 4, 4096));
  std::size_t produced = 0;
  BrotliDecoderResult r;
  for (;;) {
    std::uint8_t* next_out = out.data() + produced;
    std::size_t avail_out = out.size() - produced;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    break;
  }
  BrotliDecoderDestroyInstance(st);
  out.resize(produced);
  return r == BROTLI_DECODER_RESULT_SUCCESS;
}

AssetResponse serve_asset(const AssetTable& table, std::string_view url, std::string_view origin,
                          const DebugLog& log) {
  AssetResponse res;
  res.path = request_path(url, origin);
  const std::string key = "/" + res.path;
  const AssetEntry* e = table.find(key);
  if (!e) {
    for (const std::string& candidate : {key + ".html", key + "/index.html", std::string("/index.html")}) {
      if (log) log("asset " + key + " not found, trying " + candidate);
      if ((e = table.find(candidate))) break;
    }
  }
  if (!e) {
    res.error = "asset not found: " + res.path;
    return res;
  }
  res.served_path = std::string(e->path);
  if (!brotli_decompress(e->brotli, res.body)) {
    res.error = "failed to decompress asset " + res.served_path;
    res.body.clear();
    return res;
  }
  if (ends_with(res.path, ".svg")) {
    res.mime = std::string(mime_from_extension(res.path));
  } else {
    auto sniffed = sniff_mime(res.body);
    res.mime = std::string(sniffed && *sniffed != "text/plain" ? *sniffed : mime_from_extension(res.path));
  }
  res.found = true;
  return res;
}

}  // namespace velmora::app
