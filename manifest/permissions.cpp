// Placeholder until the grant table lands.
#include "velmora/permissions.h"

namespace velmora {

std::optional<Grant> PermissionSet::check(std::string_view, std::string_view, bool) const { return std::nullopt; }

const PermissionSet& permission_set() {
  static const PermissionSet set;
  return set;
}

}  // namespace velmora
