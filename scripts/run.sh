#!/usr/bin/env bash
# Installs what is missing, builds, and starts Velmora. Under sudo, the program
# itself runs as the user who called sudo, on that user's display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
bash scripts/build.sh
program=./build/shell/app/velmora
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  exec sudo -u "$SUDO_USER" -H \
    --preserve-env=DISPLAY,WAYLAND_DISPLAY,XAUTHORITY,XDG_RUNTIME_DIR,DBUS_SESSION_BUS_ADDRESS "$program"
fi
exec "$program"
