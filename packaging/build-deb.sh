#!/usr/bin/env bash
# Builds the Debian package of Velmora from a built program.
#   packaging/build-deb.sh <path of the velmora binary> <output directory> <version> <libcurl version>
# (the version is CMake's project version, the libcurl version the least one the build accepts;
# `cmake --build <dir> --target deb` passes both)
# Writes <output directory>/velmora_<version>_amd64.deb and prints its path.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
bin="$1"
out="$2"
version="${3:?the package version, CMake project version, is the third argument}"
# An older libcurl lacks an option the program sets (a cancelled transfer would wait for its name lookup).
curl_version="${4:?the least libcurl version, VELMORA_CURL_MIN_VERSION, is the fourth argument}"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

install -Dm755 "$bin" "$stage/usr/bin/velmora"
strip --strip-unneeded "$stage/usr/bin/velmora"
install -Dm644 "$here/velmora.desktop" "$stage/usr/share/applications/velmora.desktop"
install -Dm644 "$repo/manifest/icons/32x32.png" "$stage/usr/share/icons/hicolor/32x32/apps/velmora.png"
install -Dm644 "$repo/manifest/icons/128x128.png" "$stage/usr/share/icons/hicolor/128x128/apps/velmora.png"
install -Dm644 "$repo/manifest/icons/128x128@2x.png" "$stage/usr/share/icons/hicolor/256x256/apps/velmora.png"

size_kb="$(du -sk "$stage/usr" | cut -f1)"
mkdir -p "$stage/DEBIAN"
cat > "$stage/DEBIAN/control" <<CONTROL
Package: velmora
Version: $version
Architecture: amd64
Maintainer: Velmora <packages@velmora.app>
Installed-Size: $size_kb
Depends: libgtk-3-0, libwebkit2gtk-4.1-0, libsoup-3.0-0, libcurl4 (>= $curl_version), libbrotli1, libsodium23, ca-certificates, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav
Recommends: fonts-noto-color-emoji
Section: video
Priority: optional
Description: A desktop IPTV guide and player
 Velmora shows the programme guide of an IPTV source and plays its
 live HLS streams.
CONTROL

mkdir -p "$out"
deb="$out/velmora_${version}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
