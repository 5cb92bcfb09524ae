// The application's compiled-in manifest: configuration, permission set,
// asset table and window icon. Built once by build_app_context() and then
// read-only for the life of the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/semver.h"

namespace velmora {

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // "index.html"
  std::string title;
  double width = 0, height = 0;
  bool maximized = false, transparent = false, decorations = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true, focusable = true, visible = true, shadow = true;
  bool drag_drop_enabled = true, allow_link_preview = true, center = false, fullscreen = false;
  std::string additional_browser_args;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a two-line minisign public-key file
};

// One entry of the grant table.
struct Grant {
  bool local_only = true;
  std::vector<std::string> windows;  // window label patterns
  std::optional<int> scope_id;       // URL scope of the HTTP commands
};

struct UrlScope {
  std::vector<std::string> allow;  // URL patterns; "**" matches any run of characters
  std::vector<std::string> deny;
};

// A compressed asset: path with its leading "/", brotli bytes.
struct AssetEntry {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

struct AssetTable {
  std::span<const AssetEntry> entries;              // sorted by path
  std::span<const std::string_view> script_hashes;  // "'sha256-...'" in table order
  const AssetEntry* find(std::string_view path) const;
};

struct PermissionSet;  // manifest/permissions.h

// The program's version: the CMake project version, written there once.
extern const char* const kVersion;

// The origin of the shell's own pages (the asset scheme at host localhost).
inline constexpr std::string_view kPageOrigin = "velmora://localhost";

struct Manifest {
  // identity
  std::string product_name;  // "Velmora"
  std::string version_text;  // "0.5.9"
  Version version;
  std::string identifier;  // application identifier, names the per-user directories
  // package information
  std::string package_name, package_authors, package_description, package_short_name;
  // windows
  std::vector<WindowConfig> windows;
  // development and distribution
  std::string dev_url;   // development server, used only by development builds
  std::string dist_dir;  // "../dist"
  bool dev_build = false;
  std::vector<std::string> bundle_icons;
  // security: no CSP, no freezing, no extra headers
  std::optional<std::string> csp;
  bool freeze_prototype = false;
  // plugin settings
  UpdaterConfig updater;
  // permission set and assets
  const PermissionSet* permissions = nullptr;
  AssetTable assets;
  // 32x32 RGBA window icon, rows top to bottom
  std::span<const std::uint8_t> icon_rgba;
  int icon_width = 32, icon_height = 32;
};

// Builds the complete manifest. `assets` is the descriptor assembled by the start-up.
Manifest build_app_context(AssetTable assets);

}  // namespace velmora
