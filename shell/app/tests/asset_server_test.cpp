/*
 * Checks how a request URL for the page's origin turns into a body and a MIME type, against the
 * files of a fixture site. The URL is reduced to a table path, the path is looked up with
 * fallbacks down to the entry page, the entry found is decompressed, and a type is chosen from its
 * bytes or the requested name. The first tests take that whole way through serve_asset; the later
 * ones check single steps, so a failure there points at the step that broke. The expected bodies
 * are read from the site on disk, which must therefore match the files the table was built from.
 */
#include "app/asset_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace velmora {
AssetTable asset_fixture_table();
}

namespace velmora::app {
namespace {

// Reads in binary so the bytes compare exactly. A file that cannot be opened gives an empty
// vector, not an error, so a mistyped name shows up only as a body mismatch.
std::vector<std::uint8_t> read_fixture(const std::string& rel) {
  std::ifstream in(std::filesystem::path(VELMORA_FIXTURE_SITE) / rel, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct ServeCase {
  std::string url;
  std::string served;  // table key that answers
  std::string mime;
};

class ServeRule : public ::testing::TestWithParam<ServeCase> {};

// Compares the table key as well as the body, so a fallback that lands on the wrong entry is named
// in the failure.
TEST_P(ServeRule, ServesEntryWithType) {
  const auto& c = GetParam();
  auto r = serve_asset(asset_fixture_table(), c.url);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->served_path, c.served);
  EXPECT_EQ(r->mime, c.mime);
  // The key's leading "/" has to go: joining a path with an absolute one discards the left side,
  // so "/index.html" would be read from the file system's root instead of the fixture site.
  EXPECT_EQ(r->body, read_fixture(c.served.substr(1)));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ServeRule,
    ::testing::Values(ServeCase{"velmora://localhost", "/index.html", "text/html"},
                      ServeCase{"velmora://localhost/", "/index.html", "text/html"},
                      ServeCase{"velmora://localhost/index.html", "/index.html", "text/html"},
                      ServeCase{"velmora://localhost/settings", "/index.html", "text/html"},   // client-side route
                      ServeCase{"velmora://localhost/index", "/index.html", "text/html"},      // ".html" fallback
                      ServeCase{"velmora://localhost/docs", "/docs/index.html", "text/html"},  // "/index.html" fallback
                      ServeCase{"velmora://localhost/docs/", "/docs/index.html", "text/html"},
                      ServeCase{"velmora://localhost/favicon.png", "/favicon.png", "image/png"},  // by signature
                      ServeCase{"velmora://localhost/icons.svg", "/icons.svg", "image/svg+xml"},
                      ServeCase{"velmora://localhost/assets/xmltvWorker-AbCd_1-9.js", "/assets/xmltvWorker-AbCd_1-9.js",
                                "text/javascript"},
                      ServeCase{"velmora://localhost/assets/xmltvWorker-AbCd_1-9.js?v=2#top",
                                "/assets/xmltvWorker-AbCd_1-9.js", "text/javascript"},
                      ServeCase{"velmora://localhost/caf%20%C3%A9.txt", "/caf é.txt", "text/plain"},  // percent-decoded
                      ServeCase{"velmora://localhost/empty.json", "/empty.json", "application/json"},
                      // The type follows the requested path, not the fallback that was served.
                      ServeCase{"velmora://localhost/missing.js", "/index.html", "text/javascript"},
                      ServeCase{"velmora://localhost/missing.css", "/index.html", "text/css"},
                      // Another origin's URL has no path here: the entry page.
                      ServeCase{"https://example.com/favicon.png", "/index.html", "text/html"}));

TEST(ServeRule, EveryRequestDecompressesItsOwnCopy) {
  auto a = serve_asset(asset_fixture_table(), "velmora://localhost/favicon.png");
  auto b = serve_asset(asset_fixture_table(), "velmora://localhost/favicon.png");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->body, b->body);
  // Both results are still alive here, so different addresses prove separate buffers; a freed
  // buffer's address could be reused.
  EXPECT_NE(a->body.data(), b->body.data());
}

// With no entry page the last fallback misses too, and the request fails. The message carries the
// requested path without its leading "/", not the name of the last fallback tried.
TEST(ServeRule, TableWithoutEntryPageFails) {
  AssetTable empty{};
  auto r = serve_asset(empty, "velmora://localhost/nothing/here");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "asset not found: nothing/here");
}

TEST(ServeRule, FallbacksAreLogged) {
  std::vector<std::string> lines;
  (void)serve_asset(asset_fixture_table(), "velmora://localhost/settings", kPageOrigin,
                    [&](const std::string& l) { lines.push_back(l); });
  // "settings" is no entry itself, and the count agrees with the three fallbacks in the cases
  // above: ".html" added, "/index.html" added, then the entry page.
  EXPECT_EQ(lines.size(), 3u);
}

// The order of the steps decides the edge cases. For "/a/b/" the trailing "/" goes first, then the
// leading one, giving "a/b". For "/" the first removal already leaves nothing, which becomes
// "index.html"; for "//" it leaves "/", so the path is not empty yet, and only the second removal
// empties it, with no entry page put in.
TEST(RequestPath, Steps) {
  struct Case {
    std::string url, path;
  } cases[] = {
      {"velmora://localhost", "index.html"},
      {"velmora://localhost/", "index.html"},
      {"velmora://localhost//", ""},  // one trailing "/" removed, then one leading
      {"velmora://localhost/a/b/", "a/b"},
      {"velmora://localhost/a%2Fb", "a/b"},
      {"velmora://localhost/%zz%4", "%zz%4"},           // not an escape: kept
      {"velmora://localhost/x%FFy", "x\xEF\xBF\xBDy"},  // invalid UTF-8 -> U+FFFD
      {"velmora://localhost/%E2%82", "\xEF\xBF\xBD"},   // truncated sequence -> one U+FFFD
      {"velmora://localhost/%C3%A9", "\xC3\xA9"},
      {"velmora://localhost?x=1", "index.html"},
      {"velmora://localhostile/x", "ile/x"},  // only the literal origin prefix is stripped
  };
  for (const auto& c : cases) EXPECT_EQ(request_path(c.url), c.path) << c.url;
}

// One U+FFFD stands for a sequence that was well formed until it was cut short, so F0 9F 98 gives
// one. In ED A0 80 the second byte can never follow ED, so each of the three bytes is replaced by
// itself. The literal with 80 is split before "b" because a hex escape would otherwise take the
// "b" as another digit.
TEST(Utf8Lossy, ReplacesIllFormedSequences) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "abc"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: each byte replaced
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"a\x80"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::utf8_lossy(c.in), c.out);
}

// The key is what follows the last ".", or the whole path when there is none, and an unknown key
// means text/html. That default gives a client-side route such as "settings" the type of the entry
// page it is answered with.
TEST(MimeTable, Extensions) {
  struct Case {
    std::string path, mime;
  } cases[] = {
      {"a.css", "text/css"},
      {"a.less", "text/css"},
      {"a.csv", "text/csv"},
      {"a.html", "text/html"},
      {"a.ico", "image/vnd.microsoft.icon"},
      {"a.js", "text/javascript"},
      {"a.mjs", "text/javascript"},
      {"a.json", "application/json"},
      {"a.jsonld", "application/ld+json"},
      {"a.mp4", "video/mp4"},
      {"a.bin", "application/octet-stream"},
      {"a.rtf", "application/rtf"},
      {"a.svg", "image/svg+xml"},
      {"a.txt", "text/plain"},
      {"a.JS", "text/html"},  // letter case exact
      {"a.wasm", "text/html"},
      {"settings", "text/html"},
      {"css", "text/css"},  // no ".": the whole path
  };
  for (const auto& c : cases) EXPECT_EQ(mime_from_extension(c.path), c.mime) << c.path;
}

TEST(Sniffing, KnownSignaturesOnly) {
  auto sniff = [](std::string_view bytes) {
    return sniff_mime(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  };
  using namespace std::string_view_literals;
  EXPECT_EQ(sniff("\x89PNG\r\n\x1a\n...."sv), "image/png");
  EXPECT_EQ(sniff("GIF89a..."sv), "image/gif");
  EXPECT_EQ(sniff("\xFF\xD8\xFF\xE0"sv), "image/jpeg");
  // The sv suffix matters here: the signature starts with a zero byte, and a conversion from a
  // plain C string would stop there and pass an empty view.
  EXPECT_EQ(sniff("\x00\x00\x01\x00\x01\x00"sv), "image/vnd.microsoft.icon");
  EXPECT_EQ(sniff("wOF2...."sv), "font/woff2");
  // Text has no signature, so no type comes back for it, nor for empty input.
  EXPECT_FALSE(sniff("<!doctype html>"sv));
  EXPECT_FALSE(sniff("export const x = 1;"sv));
  EXPECT_FALSE(sniff(""sv));
}

TEST(AssetTable, RoundTripOfEveryFixtureFile) {
  AssetTable t = asset_fixture_table();
  std::size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(VELMORA_FIXTURE_SITE)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Builds the table's form of the name: relative to the site, "/" between folders and one in
    // front, as in "/docs/index.html".
    std::string key = "/" + std::filesystem::relative(e.path(), VELMORA_FIXTURE_SITE).generic_string();
    const AssetEntry* entry = t.find(key);
    ASSERT_NE(entry, nullptr) << key;
    auto out = brotli_decompress(entry->brotli);
    ASSERT_TRUE(out.ok()) << key << ": " << out.error().message;
    EXPECT_EQ(*out, read_fixture(key.substr(1))) << key;
  }
  // The loop shows that every file has an entry; equal counts add that the table holds nothing
  // beyond the files.
  EXPECT_EQ(t.entries.size(), files);
  EXPECT_EQ(t.find("/INDEX.HTML"), nullptr);  // case exact
  EXPECT_EQ(t.find("index.html"), nullptr);   // keys keep their "/"
}

TEST(AssetTable, ScriptHashesInRoleOrder) {
  AssetTable t = asset_fixture_table();
  ASSERT_EQ(t.script_hashes.size(), 2u);  // main module, then worker
  EXPECT_EQ(t.script_hashes[0], "'sha256-h4tjdCrL9ctkjyx8CFZLWKZqChBo+e6loZZlnAB76V8='");
  EXPECT_EQ(t.script_hashes[1], "'sha256-AkxWopttAWsMJDQDvLZpCgPejbRetIbnauu9s8E52p4='");
  // 53 is 8 characters for the opening quote and "sha256-", 44 for a 32-byte digest in base64, and
  // 1 for the closing quote. The quotes belong to the value, as a Content-Security-Policy source
  // needs them.
  for (auto h : t.script_hashes) EXPECT_EQ(h.size(), 53u);
}

TEST(Brotli, RejectsDamagedStream) {
  const AssetEntry* e = asset_fixture_table().find("/favicon.png");
  ASSERT_NE(e, nullptr);
  // Half of a valid stream: the decoder runs out of input before the stream's end and must report
  // that instead of returning the part it has.
  std::vector<std::uint8_t> cut(e->brotli.begin(), e->brotli.begin() + e->brotli.size() / 2);
  EXPECT_FALSE(brotli_decompress(cut).ok());
}

}  // namespace
}  // namespace velmora::app
