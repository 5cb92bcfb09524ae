#!/usr/bin/env bash
# Installs every missing system package and the npm dependencies. Idempotent.
# Runs as root, or through sudo when not root.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Build tools and libraries, runtime GStreamer plugins for HLS playback, and the
# tools the tests use (Xvfb, a window manager, Chromium, minisign, dpkg-deb), and the
# colour emoji font that draws the interface's icons.
PACKAGES=(
  build-essential cmake pkg-config git ca-certificates curl
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libcurl4-openssl-dev
  libbrotli-dev libsodium-dev nlohmann-json3-dev libgtest-dev googletest
  clang clang-format libclang-rt-14-dev
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  nodejs
  xvfb xauth xdotool x11-utils openbox imagemagick dbus-daemon
  chromium minisign dpkg-dev openssl ffmpeg
  fonts-noto-color-emoji
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

node_ok=$(node -e 'const [a,b]=process.versions.node.split(".").map(Number);console.log(a>20||(a===20&&b>=19)?1:0)' 2>/dev/null || echo 0)
if [ "$node_ok" != 1 ]; then
  echo "Node.js 20.19 or newer is needed (found $(node --version 2>/dev/null || echo none))." >&2
  exit 1
fi
command -v npm >/dev/null || { echo "npm is missing" >&2; exit 1; }

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
