#!/usr/bin/env bash
# Runs a command on a display of its own with a window manager, as on an office desk: a fresh Xvfb
# (xvfb-run picks a free display number) with openbox managing the windows, so focus and window
# activation behave as they do for a person. Used by the tests that press real keys (xdotool).
#
#   bash scripts/run-with-window-manager.sh COMMAND [ARGS...]
#
# Exits with the command's status.
set -euo pipefail

exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    # The window manager announces itself on the root window once it manages it.
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
        sleep 0.1
    done
    status=0
    "$@" || status=$?
    kill "$wm" 2>/dev/null || true
    wait "$wm" 2>/dev/null || true
    exit "$status"
' run-with-window-manager "$@"
