// Asset table figures: stored (brotli) size against the web application's
// uncompressed size, and the cost of serving each entry (look-up, brotli
// decode, MIME choice) as the asset scheme does on every request.
//   cmake --build build --target velmora_asset_bench && ./build/shell/app/velmora_asset_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/asset_server.h"

namespace velmora {
AssetTable app_assets();
}

int main() {
  using clock = std::chrono::steady_clock;
  velmora::AssetTable table = velmora::app_assets();
  std::size_t stored = 0, plain = 0;
  std::printf("%-44s %10s %10s %7s %12s\n", "path", "stored", "plain", "ratio", "serve (us)");
  for (const auto& e : table.entries) {
    std::string url = std::string(velmora::kPageOrigin) + std::string(e.path);
    std::vector<double> us;
    velmora::app::AssetResponse r;
    for (int i = 0; i < 200; ++i) {
      auto t0 = clock::now();
      auto served = velmora::app::serve_asset(table, url);
      us.push_back(std::chrono::duration<double, std::micro>(clock::now() - t0).count());
      if (served) r = std::move(served).value();
    }
    std::sort(us.begin(), us.end());
    stored += e.brotli.size();
    plain += r.body.size();
    std::printf("%-44.*s %10zu %10zu %6.1f%% %12.1f\n", static_cast<int>(e.path.size()), e.path.data(), e.brotli.size(),
                r.body.size(), r.body.empty() ? 0.0 : 100.0 * e.brotli.size() / r.body.size(), us[us.size() / 2]);
  }
  std::printf("\nentries: %zu, stored %zu bytes of %zu (%.1f%%), script hashes: %zu\n", table.entries.size(), stored,
              plain, plain ? 100.0 * stored / plain : 0.0, table.script_hashes.size());
  return 0;
}
