#!/usr/bin/env bash
# Builds what is needed (scripts/setup.sh) and starts Kivora Finance.
#
# Unless KIVORA_MONGODB_URI is set or something already listens on
# 127.0.0.1:27017, a local kivora-dbserver is started with its data in
# ./data and stopped again when the app exits. Without a display (neither
# DISPLAY nor WAYLAND_DISPLAY set) the app runs under xvfb-run.
# Extra arguments are passed to the app.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
# shellcheck source=scripts/lib/dbserver.sh
source "$ROOT/scripts/lib/dbserver.sh"

bash "$ROOT/scripts/setup.sh"

BUILD_DIR="${KIVORA_BUILD_DIR:-build}"
APP="$BUILD_DIR/src/kivora-finance"
if [[ ! -x $APP ]]; then
    echo "error: $APP was not built" >&2
    exit 1
fi

trap dbserver_stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [[ -n ${KIVORA_MONGODB_URI:-} ]]; then
    echo "[run] using KIVORA_MONGODB_URI=$KIVORA_MONGODB_URI"
elif port_answers 127.0.0.1 27017; then
    echo "[run] using the database server already listening on 127.0.0.1:27017"
else
    if compgen -G "data/*.sqlite" >/dev/null; then
        echo "[run] ./data holds the earlier server's format; carrying it over first"
        bash "$ROOT/scripts/migrate-data.sh" data
    fi
    echo "[run] starting kivora-dbserver (data in ./data)"
    dbserver_start -listen 127.0.0.1:27017 -data ./data
    echo "[run] database server at $DBSERVER_URI"
    export KIVORA_MONGODB_URI="$DBSERVER_URI"
fi

# The program makes "uploads/details" for logos but not "uploads" itself: the working folder has it from the start.
mkdir -p uploads

status=0
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "[run] no display; running under xvfb-run"
    xvfb-run -a "$APP" "$@" || status=$?
else
    "$APP" "$@" || status=$?
fi
exit "$status"
