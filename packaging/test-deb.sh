#!/usr/bin/env bash
# Builds the package into a temporary directory and checks its contents.
#   packaging/test-deb.sh <path of the velmora binary> <version> <libcurl version>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
version="${2:?the expected version is the second argument}"
curl_version="${3:?the least libcurl version is the third argument}"
deb="$(bash "$here/build-deb.sh" "$1" "$tmp" "$version" "$curl_version")"

fail() { echo "FAIL: $*" >&2; exit 1; }
files="$(dpkg-deb -c "$deb")"
for f in ./usr/bin/velmora ./usr/share/applications/velmora.desktop \
         ./usr/share/icons/hicolor/32x32/apps/velmora.png \
         ./usr/share/icons/hicolor/128x128/apps/velmora.png \
         ./usr/share/icons/hicolor/256x256/apps/velmora.png; do
  grep -q " $f\$" <<<"$files" || fail "missing $f"
done
grep -q '^-rwxr-xr-x root/root .* ./usr/bin/velmora$' <<<"$files" || fail "velmora is not an executable owned by root"
[ "$(dpkg-deb -f "$deb" Package)" = velmora ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture"
depends="$(dpkg-deb -f "$deb" Depends)"
for d in libgtk-3-0 libwebkit2gtk-4.1-0 gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav; do
  grep -qw -- "$d" <<<"$depends" || fail "Depends lacks $d"
done
grep -qF -- "libcurl4 (>= $curl_version)" <<<"$depends" || fail "Depends lacks libcurl4 (>= $curl_version)"
# The package begins with the Debian archive signature that the updater checks.
[ "$(head -c 21 "$deb" | od -An -c | tr -d ' \n')" = '!<arch>\ndebian-binary' ] || fail "archive signature"
dpkg-deb -x "$deb" "$tmp/root"
grep -q '^Exec=velmora$' "$tmp/root/usr/share/applications/velmora.desktop" || fail "desktop file"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$tmp/root/usr/share/applications/velmora.desktop"; fi
echo "package ok: $(basename "$deb")"
