#!/usr/bin/env bash
# The bundled database server against the earlier one (FerretDB 1.24 with SQLite, tools/dbserver-legacy),
# side by side in one run: the screens' exact commands at 1,000 and 10,000 members (ten records of each
# kind per member, the same --seed for both), eight clients changing one document, start-up time and
# resident memory.
#
#   bash bench/server_compare.sh            # both sizes; seeds what is not seeded yet
#   KIVORA_BENCH_SIZES="1000" bash bench/server_compare.sh
#
# Environment: KIVORA_BENCH_DIR (default /tmp/kivora-server-bench) keeps the four data folders between
# runs (seeding the earlier server at 10,000 members takes about a quarter of an hour); KIVORA_BENCH_PYTHON
# a Python with pymongo (default: a venv made in that folder); KIVORA_BENCH_REPEAT timed runs per figure
# (5, the median is given), KIVORA_BENCH_WARMUP=0 leaves out the untimed first run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DIR="${KIVORA_BENCH_DIR:-/tmp/kivora-server-bench}"
SIZES=(${KIVORA_BENCH_SIZES:-1000 10000})
REPEAT="${KIVORA_BENCH_REPEAT:-5}"
WARMUP="${KIVORA_BENCH_WARMUP:-1}"
NEW="$ROOT/tools/dbserver/kivora-dbserver"
OLD="$ROOT/tools/dbserver-legacy/kivora-dbserver-legacy"
SEED="$ROOT/build/tools/kivora-seed"
mkdir -p "$DIR"
for f in "$NEW" "$OLD" "$SEED"; do
    [[ -x $f ]] || {
        echo "missing $f (scripts/setup.sh; cd tools/dbserver-legacy && go build -o kivora-dbserver-legacy .)" >&2
        exit 1
    }
done
PY="${KIVORA_BENCH_PYTHON:-$DIR/venv/bin/python}"
if [[ ! -x $PY ]]; then
    python3 -m venv "$DIR/venv" && "$DIR/venv/bin/pip" install -q pymongo
fi

PID=""
stop() {
    if [[ -n $PID ]]; then
        kill -TERM "$PID" 2>/dev/null || true
        wait "$PID" 2>/dev/null || true
        PID=""
    fi
}
trap stop EXIT

# start BINARY DATA: starts a server on a free port; sets URI, PID and STARTUP (seconds until it printed
# its connection string, i.e. was ready to serve; a ping then checks that it answers).
start() {
    local out="$DIR/server.out"
    : >"$out"
    local t0
    t0=$(date +%s.%N)
    "$1" -listen 127.0.0.1:0 -data "$2" >"$out" 2>>"$DIR/server.log" &
    PID=$!
    until IFS= read -r URI <"$out" && [[ $URI == mongodb://* ]]; do
        kill -0 "$PID" || exit 1
        sleep 0.02
    done
    STARTUP=$(echo "$(date +%s.%N) - $t0" | bc)
    "$PY" -c "import pymongo,sys; pymongo.MongoClient(sys.argv[1]).admin.command('ping')" "$URI"
}

rss_kib() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$PID/status"; }
hwm_kib() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$PID/status"; }

for size in "${SIZES[@]}"; do
    for kind in new old; do
        bin="$NEW"
        [[ $kind == old ]] && bin="$OLD"
        data="$DIR/$kind-$size"
        if [[ ! -e $data/seeded ]]; then
            rm -rf "$data"
            start "$bin" "$data"
            echo "[bench] seeding $kind at $size members" >&2
            /usr/bin/time -f "%e s" -o "$data.seedtime" "$SEED" --members "$size" --per-member 10 --uri "$URI" \
                --database "kivora-bench-$size" --admin-password bench-only-password >/dev/null
            stop
            touch "$data/seeded"
        fi
        start "$bin" "$data"
        result=$("$PY" "$ROOT/bench/server_compare.py" --uri "$URI" --database "kivora-bench-$size" --repeat "$REPEAT" --warmup "$WARMUP")
        printf '{"server": "%s", "members": %s, "startup_s": %.2f, "rss_kib": %s, "peak_rss_kib": %s, "disk": "%s", "result": %s}\n' \
            "$kind" "$size" "$STARTUP" "$(rss_kib)" "$(hwm_kib)" "$(du -sh "$data" | cut -f1)" "$result"
        stop
    done
done
