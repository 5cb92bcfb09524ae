#!/bin/sh
# Runs a command on an X display of its own (Xvfb picks a free number) with a
# window manager, so new dialogs take the keyboard focus as on a desktop.
tmp=$(mktemp -d)
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
i=0
while [ ! -s "$tmp/display" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
if [ ! -s "$tmp/display" ]; then
  cat "$tmp/xvfb.log" >&2
  kill "$xvfb" 2>/dev/null
  rm -rf "$tmp"
  exit 1
fi
DISPLAY=":$(head -n1 "$tmp/display")"
export DISPLAY
unset WAYLAND_DISPLAY
GDK_BACKEND=x11
export GDK_BACKEND
HOME="$tmp" openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1
HOME="$tmp" "$@"  # the chooser's recent files and bookmarks stay in the run
status=$?
kill "$wm" "$xvfb" 2>/dev/null
wait "$wm" "$xvfb" 2>/dev/null
rm -rf "$tmp"
exit $status
