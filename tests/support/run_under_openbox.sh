#!/bin/sh
# Runs a test program on a virtual X display with openbox managing its
# windows. Call it under xvfb-run with a 2560x1024 screen. It asks for two
# side-by-side monitors (LEFT and RIGHT); an X server that cannot add them
# keeps its one output monitor, and the test places windows on that.
set -e
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true' EXIT
# The window manager owns the screen once wmctrl can talk to it.
i=0
until wmctrl -m >/dev/null 2>&1; do
  i=$((i + 1))
  [ "$i" -gt 100 ] && { echo "openbox did not start" >&2; exit 1; }
  sleep 0.1
done
xrandr --setmonitor LEFT 1280/339x1024/271+0+0 none >/dev/null 2>&1 || true
xrandr --setmonitor RIGHT 1280/339x1024/271+1280+0 none >/dev/null 2>&1 || true
"$@"
