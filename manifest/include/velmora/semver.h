// Semantic versions: parsing and precedence (major, minor, patch, pre-release,
// then build metadata). The program's own version and release versions alike.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // dot-separated identifiers, empty when none
  std::string build;  // dot-separated identifiers, empty when none
  std::string text() const;
};

// Strict parse of "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; nullopt when malformed.
std::optional<Version> parse_version(std::string_view s);

// <0, 0, >0. A pre-release orders before its release; without pre-release the
// build metadata decides last (none orders before some).
int compare(const Version& a, const Version& b);

}  // namespace velmora
