// The compiled-in application manifest. Every fixed setting of the program is
// assembled here, once, by build_app_context().
#include "velmora/manifest.h"

#include <algorithm>
#include <stdexcept>

#include "velmora/permissions.h"

#ifndef VELMORA_UPDATER_ENDPOINT
#define VELMORA_UPDATER_ENDPOINT "https://updates.velmora.app/api/update"
#endif
#ifndef VELMORA_UPDATER_PUBKEY
#define VELMORA_UPDATER_PUBKEY                                                                       \
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0M5MTA3Q0Y0MDEyNUI1RApSV1JkV3hKQXp3ZVJ6RHNW" \
  "YTkzdzlkazlqdTVoNWx2RnlpZ29ldVJ4RlI4Yzk5NExISm94bWhpLwo="
#endif
#ifndef VELMORA_DEV_BUILD
#define VELMORA_DEV_BUILD 0
#endif

namespace velmora {

namespace {

constexpr std::uint8_t kWindowIcon[] = {
#include "window_icon.inc"
};
static_assert(sizeof(kWindowIcon) == 32 * 32 * 4, "the window icon is 32x32 RGBA");

}  // namespace

const AssetEntry* AssetTable::find(std::string_view path) const {
  // Entries are sorted by path (the asset tool writes them so).
  auto it = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it != entries.end() && it->path == path) return &*it;
  return nullptr;
}

const char* const kVersion = VELMORA_VERSION;

Manifest build_app_context(AssetTable assets) {
  Manifest m;

  // Identity and the main window.
  m.product_name = "Velmora";
  m.version_text = kVersion;
  m.identifier = "app.velmora.tv";

  WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.title = "Velmora";
  w.width = 1280.0;
  w.height = 800.0;
  w.maximized = true;
  w.transparent = true;
  w.decorations = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.focus = w.focusable = w.visible = w.shadow = true;
  w.drag_drop_enabled = true;
  w.allow_link_preview = true;
  w.center = false;
  w.fullscreen = false;
  w.additional_browser_args =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,WidgetLayering "
      "--enable-features=PlatformHEVCDecoderSupport,OverlayScrollbar";
  m.windows.push_back(std::move(w));

  // Development and distribution.
  m.dev_url = "http://127.0.0.1:5173/";
  if (!m.dev_url.starts_with("http://") || m.dev_url.size() <= 7)
    throw std::invalid_argument("invalid development URL");
  m.dist_dir = "../dist";
  m.dev_build = VELMORA_DEV_BUILD != 0;

  // Bundle icons, in packaging order.
  m.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};

  // Security: no content security policy, no prototype freezing.
  m.csp = std::nullopt;
  m.freeze_prototype = false;

  // Plugin settings.
  m.updater.endpoints = {VELMORA_UPDATER_ENDPOINT};
  m.updater.pubkey = VELMORA_UPDATER_PUBKEY;

  // Package information.
  auto version = parse_version(m.version_text);
  if (!version) throw std::invalid_argument("invalid version " + m.version_text);
  m.version = *version;
  m.package_name = "Velmora";
  m.package_authors = "you";
  m.package_description = "A desktop IPTV guide and player";
  m.package_short_name = "app";

  // Permission set, assets and the window icon.
  m.permissions = &permission_set();
  m.assets = assets;
  m.icon_rgba = std::span<const std::uint8_t>(kWindowIcon, sizeof(kWindowIcon));
  m.icon_width = 32;
  m.icon_height = 32;
  return m;
}

}  // namespace velmora
