#include "velmora/manifest.h"

namespace velmora {

const AssetEntry* AssetTable::find(std::string_view path) const {
  for (const auto& e : entries)
    if (e.path == path) return &e;
  return nullptr;
}

Manifest build_app_context(AssetTable assets) {
  Manifest m;
  m.product_name = "Velmora";
  m.version_text = "0.5.9";
  m.assets = assets;
  return m;
}

}  // namespace velmora
