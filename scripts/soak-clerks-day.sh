#!/usr/bin/env bash
# The clerk's day with real keys, run again and again under load: two busy loops on the cores and the
# database server behind a relay that holds back each of its replies. Stops at the first failure and
# keeps that run's log.
#
#   bash scripts/soak-clerks-day.sh [RUNS] [DELAY_MS]      # defaults: 20 runs, 40 ms
#
# Needs a build (scripts/setup.sh) and python3.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUNS="${1:-20}"
DELAY="${2:-40}"
BINARY="$ROOT/build/tests/journey/kivora_journey_tests"
DBSERVER="$ROOT/tools/dbserver/kivora-dbserver"
[[ -x $BINARY && -x $DBSERVER ]] || { echo "build first: bash scripts/setup.sh" >&2; exit 1; }

WORK="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK/data"
}
trap cleanup EXIT

mkdir -p "$WORK/data"
"$DBSERVER" -listen 127.0.0.1:0 -data "$WORK/data" > "$WORK/server.out" 2> "$WORK/server.err" &
pids+=($!)
for _ in $(seq 100); do [[ -s $WORK/server.out ]] && break; sleep 0.1; done
upstream="$(head -1 "$WORK/server.out" | sed -E 's#^mongodb://([^/?]+).*#\1#')"

coproc PROXY { exec python3 "$ROOT/scripts/lib/delay_proxy.py" "$upstream" "$DELAY"; }
pids+=($PROXY_PID)
read -r port <&"${PROXY[0]}"

for _ in 1 2; do
    ( while :; do :; done ) &
    pids+=($!)
done

echo "server $upstream behind a ${DELAY} ms relay on 127.0.0.1:$port; two busy loops; $RUNS runs"
for run in $(seq "$RUNS"); do
    start=$SECONDS
    if KIVORA_TEST_MONGODB_URI="mongodb://127.0.0.1:$port" QT_QPA_PLATFORM=xcb KIVORA_REAL_KEYS=1 \
        bash "$ROOT/scripts/run-with-window-manager.sh" "$BINARY" --gtest_filter='ClerksDay.*' \
        > "$WORK/run-$run.log" 2>&1; then
        echo "run $run passed in $((SECONDS - start)) s"
    else
        echo "run $run FAILED after $((SECONDS - start)) s; log: $WORK/run-$run.log"
        exit 1
    fi
done
echo "$RUNS of $RUNS passed"
