#!/bin/sh
# Runs a command under a window manager on the current display (started by
# xvfb-run), so new dialogs take the keyboard focus as on a desktop.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $status
