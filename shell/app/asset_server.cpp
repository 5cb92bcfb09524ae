/*
 * Turns a requested URL into a reply body with its MIME type. serve_asset leads: request_path
 * reduces the URL to a table key, the look-up tries that key and then its fallbacks,
 * brotli_decompress unpacks the entry found, and sniff_mime or mime_from_extension names the type.
 * The functions keep no state between calls, and the sniffing needs the unpacked bytes, so it
 * comes after decompression.
 */
#include "app/asset_server.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

#include "core/text.h"

namespace velmora::app {

std::string percent_decode_lossy(std::string_view s) { return text::utf8_lossy(text::percent_decode(s)); }

std::string request_path(std::string_view url, std::string_view origin) {
  // The query and fragment are cut before decoding, so an escaped "?" stays in the name:
  // "/a%3Fb.js?v=1" gives "a?b.js".
  if (auto cut = url.find_first_of("?#"); cut != std::string_view::npos) url = url.substr(0, cut);
  std::string_view path;
  // A URL with another origin, or with nothing after it, leaves the path empty and so ends as
  // "index.html".
  if (url.starts_with(origin) && url.size() > origin.size()) path = url.substr(origin.size());
  if (path.ends_with("/")) path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string_view mime_from_extension(std::string_view path) {
  auto dot = path.rfind('.');
  // "js/app.min.js" gives "js". The comparison is case-sensitive, and an extension without a row
  // falls through to "text/html", which suits page routes such as "docs".
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Row {
    std::string_view ext, mime;
  };
  static constexpr Row table[] = {
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const auto& r : table)
    if (r.ext == ext) return r.mime;
  return "text/html";
}

std::optional<std::string_view> sniff_mime(std::span<const std::uint8_t> b) {
  // The length is checked before the bytes are compared, so a short or empty body simply fails to
  // match.
  auto at = [&](std::size_t off, std::string_view sig) {
    return b.size() >= off + sig.size() && std::memcmp(b.data() + off, sig.data(), sig.size()) == 0;
  };
  using namespace std::string_view_literals;
  if (at(0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (at(0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (at(0, "GIF87a"sv) || at(0, "GIF89a"sv)) return "image/gif";
  if (at(0, "RIFF"sv) && at(8, "WEBP"sv)) return "image/webp";
  // The sv suffix keeps the zero bytes in the length. As a plain C string this signature would be
  // empty and would match every body.
  if (at(0, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (at(0, "wOFF"sv)) return "font/woff";
  if (at(0, "wOF2"sv)) return "font/woff2";
  if (at(0, "OTTO"sv)) return "font/otf";
  if (at(0, "\x00\x01\x00\x00\x00"sv)) return "font/ttf";
  if (at(0, "%PDF-"sv)) return "application/pdf";
  if (at(0, "PK\x03\x04"sv)) return "application/zip";
  if (at(0, "\x1F\x8B"sv)) return "application/gzip";
  // The literal is split because a hex escape takes every hex digit that follows: "\x00asm" in one
  // piece would read the "a" as part of the escape.
  if (at(0,
         "\x00"
         "asm"sv))
    return "application/wasm";
  if (at(4, "ftyp"sv)) return "video/mp4";
  if (at(0, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  if (at(0, "OggS"sv)) return "audio/ogg";
  if (at(0, "ID3"sv)) return "audio/mpeg";
  return std::nullopt;
}

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> in) {
  std::vector<std::uint8_t> out;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return fail("no memory for a brotli decoder");
  const std::uint8_t* next_in = in.data();
  std::size_t avail_in = in.size();
  // A first guess at the output size: 500 bytes in give 4096, 10000 give 40000. The minimum also
  // keeps the size above zero, since doubling zero would never make room.
  out.resize(std::max<std::size_t>(in.size() * 4, 4096));
  std::size_t produced = 0;
  BrotliDecoderResult r;
  for (;;) {
    // Both values are worked out anew on each pass, because the resize below may move the buffer.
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
  // The error code lives in the decoder state, so it is read before the state is destroyed.
  const BrotliDecoderErrorCode code = BrotliDecoderGetErrorCode(st);
  BrotliDecoderDestroyInstance(st);
  // The whole input was offered at once, so a decoder that still asks for more input means a
  // truncated stream.
  if (r != BROTLI_DECODER_RESULT_SUCCESS)
    return fail(r == BROTLI_DECODER_RESULT_ERROR
                    ? std::string("brotli stream damaged: ") + BrotliDecoderErrorString(code)
                    : std::string("brotli stream cut short"));
  out.resize(produced);
  return out;
}

Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view url, std::string_view origin,
                                  const DebugLog& log) {
  AssetResponse res;
  res.path = request_path(url, origin);
  const std::string key = "/" + res.path;
  const AssetEntry* e = table.find(key);
  if (!e) {
    // For "/docs" this tries "/docs.html", "/docs/index.html" and then "/index.html", so an
    // unknown route still gets the application's start page when the table has one.
    for (const std::string& candidate : {key + ".html", key + "/index.html", std::string("/index.html")}) {
      if (log) log("asset " + key + " not found, trying " + candidate);
      if ((e = table.find(candidate))) break;
    }
  }
  if (!e) return fail("asset not found: " + res.path);
  res.served_path = std::string(e->path);
  auto body = brotli_decompress(e->brotli);
  if (!body) return fail("failed to decompress asset " + res.served_path);
  res.body = std::move(body).value();
  if (res.path.ends_with(".svg")) {
    res.mime = std::string(mime_from_extension(res.path));
  } else {
    auto sniffed = sniff_mime(res.body);
    // The extension is taken from the requested path, not from served_path, and counts when the
    // bytes match no signature.
    res.mime = std::string(sniffed && *sniffed != "text/plain" ? *sniffed : mime_from_extension(res.path));
  }
  return res;
}

}  // namespace velmora::app
