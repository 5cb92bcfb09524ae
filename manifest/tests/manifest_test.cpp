/*
 * Checks the manifest that build_app_context() assembles, and the version parser it relies on.
 * Most tests build a fresh manifest, often from an empty asset table, and compare its settings
 * with literal values or with a required form. Others compare addresses, to show that the icon,
 * assets and permission set are shared rather than copied. The expected version comes from build
 * definitions, so a version bump needs no edit here.
 */
#include "velmora/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "velmora/permissions.h"

namespace velmora {
namespace {

TEST(AppContext, IdentityAndPackage) {
  Manifest m = build_app_context({});
  EXPECT_EQ(m.product_name, "Velmora");
  // The project's version (CMake) reaches the manifest, parsed.
  EXPECT_EQ(m.version_text, VELMORA_PROJECT_VERSION);
  EXPECT_EQ(m.version.major, VELMORA_PROJECT_VERSION_MAJOR);
  EXPECT_EQ(m.version.minor, VELMORA_PROJECT_VERSION_MINOR);
  EXPECT_EQ(m.version.patch, VELMORA_PROJECT_VERSION_PATCH);
  EXPECT_TRUE(m.version.pre.empty() && m.version.build.empty());
  // A reverse-domain id; it names the per-user directories, so it must stay one
  // plain path component under the cache and data roots.
  EXPECT_TRUE(std::regex_match(m.identifier, std::regex(R"([a-z][a-z0-9]*(\.[a-z][a-z0-9]*)+)"))) << m.identifier;
  // An identifier with a separator or a ".." part would change the parent, the file name or the
  // normalized form, so the three checks together pin it to one component.
  const std::filesystem::path cache_dir = std::filesystem::path("/home/u/.cache") / m.identifier;
  EXPECT_EQ(cache_dir.parent_path(), "/home/u/.cache");
  EXPECT_EQ(cache_dir.filename(), m.identifier);
  EXPECT_EQ(cache_dir.lexically_normal(), cache_dir);
  EXPECT_EQ(m.package_name, "Velmora");
  EXPECT_EQ(m.package_authors, "you");
  EXPECT_EQ(m.package_short_name, "app");
  EXPECT_FALSE(m.package_description.empty());
}

TEST(AppContext, MainWindow) {
  Manifest m = build_app_context({});
  ASSERT_EQ(m.windows.size(), 1u);
  const WindowConfig& w = m.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Velmora");
  EXPECT_EQ(w.width, 1280.0);
  EXPECT_EQ(w.height, 800.0);
  EXPECT_TRUE(w.create && w.maximized && w.transparent && w.decorations && w.resizable && w.maximizable &&
              w.minimizable && w.closable && w.focus && w.focusable && w.visible && w.shadow && w.drag_drop_enabled &&
              w.allow_link_preview);
  EXPECT_FALSE(w.center || w.fullscreen);
  // Space-separated "--name=value" switches, each name once (a later switch of the
  // same name would replace the earlier one's list).
  std::istringstream args(w.additional_browser_args);
  // insert() reports false for a name already present, which is how a repeated switch is caught.
  std::set<std::string> names;
  for (std::string arg; args >> arg;) {
    SCOPED_TRACE(arg);
    // The pattern requires an "=", so the substr below always cuts at a real one.
    ASSERT_TRUE(std::regex_match(arg, std::regex(R"(--[a-z][a-z-]*=[A-Za-z0-9,]+)")));
    EXPECT_TRUE(names.insert(arg.substr(0, arg.find('='))).second);
  }
  // With an empty argument string the loop would run no checks at all and still pass.
  EXPECT_FALSE(names.empty());
}

TEST(AppContext, DevelopmentSecurityAndBundle) {
  Manifest m = build_app_context({});
  EXPECT_EQ(m.dev_url, "http://127.0.0.1:5173/");
  EXPECT_EQ(m.dist_dir, "../dist");
  EXPECT_FALSE(m.csp.has_value());
  EXPECT_FALSE(m.freeze_prototype);
  EXPECT_EQ(m.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));
}

TEST(AppContext, Updater) {
  Manifest m = build_app_context({});
  ASSERT_EQ(m.updater.endpoints.size(), 1u);
  const std::string& url = m.updater.endpoints[0];
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(url.rfind("https://", 0), 0u);
  EXPECT_TRUE(url.ends_with("/api/update"));
  // The endpoint must be a plain address, with no placeholder braces and no query part.
  EXPECT_EQ(url.find_first_of("{}?"), std::string::npos);
  // Base64 of the key file; that the updater reads the configured key is its own test's.
  EXPECT_TRUE(std::regex_match(m.updater.pubkey, std::regex("[A-Za-z0-9+/]+=*")));
}

TEST(AppContext, IconPermissionsAndAssets) {
  // Static because AssetTable holds only a span: the array must outlive the manifest that refers
  // to it.
  static const AssetEntry entries[] = {{"/index.html", {}}};
  Manifest m = build_app_context(AssetTable{entries, {}});
  EXPECT_EQ(m.icon_width, 32);
  EXPECT_EQ(m.icon_height, 32);
  ASSERT_EQ(m.icon_rgba.size(), std::size_t(m.icon_width) * std::size_t(m.icon_height) * 4);
  // Row 16, column 16, fourth byte: 16 * 32 * 4 + 16 * 4 + 3 = 2115, the pixel's alpha. Above 0
  // means not fully transparent.
  EXPECT_GT(m.icon_rgba[16 * 32 * 4 + 16 * 4 + 3], 0);  // the middle pixel is painted
  EXPECT_EQ(m.permissions, &permission_set());
  // The same address shows that the manifest refers to the caller's entries instead of copying
  // them.
  EXPECT_EQ(m.assets.entries.data(), entries);
}

TEST(AppContext, TwoBuildsAreEqual) {
  Manifest a = build_app_context({}), b = build_app_context({});
  EXPECT_EQ(a.identifier, b.identifier);
  EXPECT_EQ(a.updater.pubkey, b.updater.pubkey);
  // Both manifests must point at the one compiled-in icon, so addresses are compared, not pixels.
  EXPECT_EQ(a.icon_rgba.data(), b.icon_rgba.data());
}

TEST(SemVer, Parsing) {
  // Has a dot in both the pre-release and the build part, to show that each is kept whole.
  auto v = *parse_version("1.20.3-rc.1+build.5");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 20u);
  EXPECT_EQ(v.patch, 3u);
  EXPECT_EQ(v.pre, "rc.1");
  EXPECT_EQ(v.build, "build.5");
  // In order: too few parts, a non-digit, a leading zero, an empty pre-release, empty text and an
  // empty minor number.
  for (const char* bad : {"1.2", "1.2.x", "01.2.3", "1.2.3-", "", "1..3"}) EXPECT_FALSE(parse_version(bad)) << bad;
}

}  // namespace
}  // namespace velmora
