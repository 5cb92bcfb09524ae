// The release document an update endpoint answers with, and the rules that
// turn it into an update: version, date, platform entry, newer-than test.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "velmora/semver.h"

namespace velmora::updater {

// Platform keys this build looks for, in order: package kind first.
inline const std::vector<std::string> kPlatformKeys = {"linux-x86_64-deb", "linux-x86_64"};

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Release {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // already re-written in RFC 3339
  std::optional<std::vector<std::pair<std::string, PlatformEntry>>> platforms;
  std::optional<PlatformEntry> top_level;  // url + signature when platforms is absent
  nlohmann::json raw;
};

// Parses a release document; fails with the text the page sees.
Result<Release> parse_release(const nlohmann::json& doc);

// Picks the download for this platform: the first of `keys` present in
// `platforms`, else the top-level entry. Fails with
// "None of the fallback platforms ..." when none is there.
Result<PlatformEntry> find_platform(const Release& r, const std::vector<std::string>& keys);

// Whether `release` is offered as an update to `current`.
bool is_update(const Version& current, const Version& release, bool allow_downgrades);

// RFC 3339 date-time, re-written in canonical form ("Z" for a zero offset,
// fraction without trailing zeros); nullopt when malformed.
std::optional<std::string> normalize_rfc3339(std::string_view s);

// Fills the endpoint placeholders (plain and percent-encoded forms).
std::string fill_endpoint(std::string url, std::string_view current_version);

std::string percent_encode(std::string_view s);

}  // namespace velmora::updater
