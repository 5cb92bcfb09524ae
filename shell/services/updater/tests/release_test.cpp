/*
 * Pins the rules by which an update is judged: how versions parse and compare, when one is
 * offered, how dates are rewritten, how a release document is read and how endpoint placeholders
 * are filled. The tests work on literals alone, without files, network or child processes. Failure
 * texts are compared in full, because callers pass them on as they are.
 */
#include "services/updater/release.h"

#include <gtest/gtest.h>

#include "velmora/semver.h"

namespace velmora::updater {
namespace {

using nlohmann::json;

TEST(Semver, ParsesValidAndRefusesMalformed) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Hyphens are allowed inside an identifier. A leading zero is refused in a numeric pre-release
  // part, as in 1.2.3-01, but accepted in build metadata, as in +001. The last row has twenty
  // digits, more than 64 bits can hold.
  const Case cases[] = {
      {"0.5.9", true},
      {"1.2.3-rc.1", true},
      {"1.2.3+build.5", true},
      {"1.2.3-alpha-1.x+001", true},
      {"1.2", false},
      {"1.2.3.4", false},
      {"01.2.3", false},
      {"1.2.3-01", false},
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"1.2.3-a..b", false},
      {"1.2.x", false},
      {"", false},
      {" 1.2.3", false},
      {"99999999999999999999.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text).has_value(), c.ok) << c.text;
}

// Numeric identifiers compare as numbers, so beta.2 comes before beta.11, and they rank below
// alphanumeric ones. Semantic Versioning leaves build metadata out of precedence; here it breaks
// ties, so 1.0.0 comes before 1.0.0+build, and +2 before +10.
TEST(Semver, OrdersByPrecedenceThenBuild) {
  // Each row: a < b.
  const std::pair<const char*, const char*> less[] = {
      {"0.5.9", "0.6.0"},
      {"0.5.9", "0.5.10"},
      {"0.9.9", "1.0.0"},
      {"0.5.9-rc.1", "0.5.9"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0", "1.0.0+build"},
      {"1.0.0+2", "1.0.0+10"},
  };
  for (const auto& [a, b] : less) {
    // Both directions are checked, so a compare that gave the same sign for any two different
    // versions would fail. The texts must parse, since the optionals are dereferenced unchecked.
    EXPECT_LT(compare(*parse_version(a), *parse_version(b)), 0) << a << " < " << b;
    EXPECT_GT(compare(*parse_version(b), *parse_version(a)), 0) << b << " > " << a;
  }
  EXPECT_EQ(compare(*parse_version("0.5.9"), *parse_version("0.5.9")), 0);
}

TEST(Semver, UpdateDecision) {
  auto current = *parse_version("0.5.9");
  struct Case {
    const char* release;
    bool downgrades;
    bool update;
  };
  // Allowing downgrades turns the test into "is different": 0.5.8 is then offered, 0.5.9 itself
  // still is not, and 0.5.9+1 counts because its build metadata differs.
  const Case cases[] = {
      {"0.6.0", false, true}, {"0.5.9", false, false}, {"0.5.9-rc.1", false, false}, {"0.5.8", false, false},
      {"0.5.8", true, true},  {"0.5.9", true, false},  {"0.5.9+1", true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_update(current, *parse_version(c.release), c.downgrades), c.update) << c.release;
}

TEST(Rfc3339, RewritesValidAndRefusesInvalid) {
  // A null second member marks input that must be refused. Among these are 29 February in a year
  // that is not leap, a missing offset, a space in place of the T, a dot without digits and an
  // offset without its colon.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-12-16T10:00:00Z", "2026-12-16T10:00:00Z"},
      {"2026-12-16t10:00:00z", "2026-12-16T10:00:00Z"},
      {"2026-12-16T10:00:00+00:00", "2026-12-16T10:00:00Z"},
      {"2026-12-16T10:00:00.500+01:30", "2026-12-16T10:00:00.5+01:30"},
      {"2024-02-29T23:59:59-05:00", "2024-02-29T23:59:59-05:00"},
      {"2026-12-16T10:00:00.000Z", "2026-12-16T10:00:00Z"},
      {"2025-02-29T00:00:00Z", nullptr},
      {"2026-12-16T10:00:00", nullptr},
      {"2026-12-16 10:00:00Z", nullptr},
      {"2026-13-01T00:00:00Z", nullptr},
      {"2026-12-16T24:00:00Z", nullptr},
      {"2026-12-16T10:00:00.Z", nullptr},
      {"2026-12-16T10:00:00+0100", nullptr},
      {"yesterday", nullptr},
      {"", nullptr},
  };
  for (const auto& [in, out] : cases) {
    auto got = normalize_rfc3339(in);
    // value_or turns an unexpected refusal into an ordinary mismatch, where value() would throw.
    if (out)
      EXPECT_EQ(got.value_or("<none>"), out) << in;
    else
      EXPECT_FALSE(got) << in;
  }
}

// The chosen download's url, or the failure text.
std::string url_of(const Result<PlatformEntry>& entry) {
  return entry.ok() ? entry->url : "error: " + entry.error().message;
}

const char* kUrlMissing = "the `url` field was not set on the updater response";
const char* kSigMissing = "the `signature` field was not set on the updater response";

TEST(ReleaseDocument, ValidDocuments) {
  // Both leading v's are dropped, the unknown key `extra` is no error and stays readable through
  // raw, and the plain linux-x86_64 key is found as the second choice.
  auto r = parse_release(json::parse(R"({"version":"vv0.6.0","notes":"Fixes","pub_date":"2026-12-01T08:00:00Z",
      "platforms":{"linux-x86_64":{"url":"https://u/x.deb","signature":"c2ln"}},"extra":1})"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->version.text(), "0.6.0");
  EXPECT_EQ(r->notes.value(), "Fixes");
  EXPECT_EQ(r->pub_date.value(), "2026-12-01T08:00:00Z");
  EXPECT_EQ(r->raw["extra"], 1);
  EXPECT_EQ(url_of(find_platform(*r, kPlatformKeys)), "https://u/x.deb");

  // The other layout: `name` supplies the version, and the url and signature sit at the top level.
  // Absent notes and date stay unset.
  auto byname = parse_release(json::parse(R"({"name":"v1.0.0","url":"https://u/t.deb","signature":"s"})"));
  ASSERT_TRUE(byname.ok()) << byname.error().message;
  EXPECT_EQ(byname->version.text(), "1.0.0");
  EXPECT_FALSE(byname->notes);
  EXPECT_FALSE(byname->pub_date);
  auto top = find_platform(*byname, kPlatformKeys);
  ASSERT_TRUE(top.ok()) << top.error().message;
  EXPECT_EQ(top->url, "https://u/t.deb");
  EXPECT_EQ(top->signature, "s");
}

TEST(ReleaseDocument, InvalidDocumentsGiveTheParserText) {
  // Each document breaks one rule, so the text shows which check answered. A missing url or
  // signature reads the same at the top level and inside `platforms`.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"url":"u","signature":"s"})", "the `version` field was not set on the updater response"},
      {R"({"version":"six","url":"u","signature":"s"})", "invalid value for `version`: six"},
      {R"({"version":"0.6.0","signature":"s"})", kUrlMissing},
      {R"({"version":"0.6.0","url":"u"})", kSigMissing},
      {R"({"version":"0.6.0","url":"u","signature":"s","pub_date":"last week"})",
       "invalid value for `pub_date`: last week"},
      {R"({"version":"0.6.0","platforms":{"linux-x86_64":{"signature":"s"}}})", kUrlMissing},
      {R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":"u"}}})", kSigMissing},
      {R"([1,2])", "the updater response is not a JSON object"},
  };
  for (const auto& [doc, text] : cases) {
    auto r = parse_release(json::parse(doc));
    // The error is read only on failure, since an accepted document has none to compare.
    if (r.ok())
      ADD_FAILURE() << "accepted " << doc;
    else
      EXPECT_EQ(r.error().message, text) << doc;
  }
}

TEST(ReleaseDocument, PlatformLookupOrderAndFailure) {
  // The plain key comes first both in this text and in the sorted order in which nlohmann::json
  // iterates, so getting "deb" shows that the order of the keys decides.
  auto both = parse_release(json::parse(R"({"version":"0.6.0","platforms":{
      "linux-x86_64":{"url":"plain","signature":"s"},"linux-x86_64-deb":{"url":"deb","signature":"s"}}})"));
  ASSERT_TRUE(both.ok()) << both.error().message;
  EXPECT_EQ(url_of(find_platform(*both, kPlatformKeys)), "deb");
  EXPECT_EQ(url_of(find_platform(*both, {"linux-x86_64"})), "plain");

  // A document for other platforms still parses; the failure comes only from the look-up, which
  // quotes the keys in the order they were tried.
  auto other = parse_release(json::parse(R"({"version":"0.1.0","platforms":{
      "windows-x86_64":{"url":"w","signature":"s"},"darwin-aarch64":{"url":"d","signature":"s"}}})"));
  ASSERT_TRUE(other.ok()) << other.error().message;
  EXPECT_EQ(url_of(find_platform(*other, kPlatformKeys)),
            "error: None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the "
            "response `platforms` object");
}

TEST(Endpoint, FillsPlaceholdersInBothForms) {
  EXPECT_EQ(fill_endpoint("https://u.example/api/update", "0.5.9"), "https://u.example/api/update");
  // Only the version is percent-encoded, so its space becomes %20 while the rest of the URL stays
  // as written.
  EXPECT_EQ(fill_endpoint("https://u/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}", "0.5.9-rc 1"),
            "https://u/linux/x86_64/0.5.9-rc%201?k=deb");
  // The braces may arrive already encoded. The plus becomes %2B because many servers read a bare
  // plus in a query as a space.
  EXPECT_EQ(fill_endpoint("https://u/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D", "1.0.0+b"),
            "https://u/linux/1.0.0%2Bb");
}

}  // namespace
}  // namespace velmora::updater
