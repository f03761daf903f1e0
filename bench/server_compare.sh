#!/usr/bin/env bash
# The bundled database server against the earlier one (FerretDB 1.24 with SQLite, tools/dbserver-legacy),
# side by side in one run: the screens' exact commands (ten records of each kind per member, the same
# --seed for both), eight clients changing one document, start-up time and resident memory; for the
# bundled server also how long a write waits behind a long search and while a snapshot is written
# (bench/server_robustness.py).
#
#   bash bench/server_compare.sh            # seeds what is not seeded yet
#   KIVORA_BENCH_SIZES="1000" KIVORA_BENCH_OLD_SIZES="1000" bash bench/server_compare.sh
#
# Environment: KIVORA_BENCH_SIZES the bundled server's sizes in members (default 1000 10000 50000),
# KIVORA_BENCH_OLD_SIZES the earlier server's (default 1000; it takes minutes per figure beyond that),
# KIVORA_BENCH_SNAPSHOT_SIZES where the snapshot pause is measured (default 10000); KIVORA_BENCH_DIR
# (default /tmp/kivora-server-bench) keeps the data folders between runs; KIVORA_BENCH_PYTHON a Python
# with pymongo (default: a venv made in that folder); KIVORA_BENCH_REPEAT timed runs per figure (5, the
# median is given), KIVORA_BENCH_WARMUP=0 leaves out the untimed first run; KIVORA_BENCH_SEED the
# demo loader (default build/tools/kivora-seed).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DIR="${KIVORA_BENCH_DIR:-/tmp/kivora-server-bench}"
SIZES=(${KIVORA_BENCH_SIZES:-1000 10000 50000})
OLD_SIZES=" ${KIVORA_BENCH_OLD_SIZES:-1000} "
SNAPSHOT_SIZES=" ${KIVORA_BENCH_SNAPSHOT_SIZES:-10000} "
REPEAT="${KIVORA_BENCH_REPEAT:-5}"
WARMUP="${KIVORA_BENCH_WARMUP:-1}"
NEW="$ROOT/tools/dbserver/kivora-dbserver"
OLD="$ROOT/tools/dbserver-legacy/kivora-dbserver-legacy"
SEED="${KIVORA_BENCH_SEED:-$ROOT/build/tools/kivora-seed}"
mkdir -p "$DIR"
need=("$NEW" "$SEED")
for size in "${SIZES[@]}"; do
    [[ $OLD_SIZES == *" $size "* ]] && need+=("$OLD")
done
for f in "${need[@]}"; do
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
# CPU seconds (user + system) the server has used so far: start-up's cost whatever the machine's load.
cpu_s() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$PID/stat"; }

for size in "${SIZES[@]}"; do
    kinds=(new)
    [[ $OLD_SIZES == *" $size "* ]] && kinds+=(old)
    for kind in "${kinds[@]}"; do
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
        # The first start after seeding folds the seeding's journal into a snapshot, beside the serving
        # once it is ready; a later start reads the snapshot. Both are timed to ready, with the peak
        # resident memory of the start (and of the fold) alone.
        snap_before=$(stat -c %Y.%N "$data/kivora.snapshot" 2>/dev/null || echo none)
        t0=$(date +%s.%N)
        start "$bin" "$data"
        first_start=$STARTUP first_cpu=$(cpu_s)
        folded=false fold_s=null
        jbytes=$(find "$data" -maxdepth 1 -name 'journal-*.log' -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }')
        sbytes=$(stat -c %s "$data/kivora.snapshot" 2>/dev/null || echo 0)
        # The server folds journals of more than 16 MB and more than a quarter of the snapshot.
        if [[ $kind == new ]] && ((jbytes > 16 * 1024 * 1024 && jbytes > sbytes / 4)); then
            for _ in $(seq 1 3000); do
                snap_now=$(stat -c %Y.%N "$data/kivora.snapshot" 2>/dev/null || echo none)
                [[ $snap_now != "$snap_before" && ! -e $data/kivora.snapshot.tmp ]] && break
                sleep 0.1
            done
            folded=true fold_s=$(printf '%.2f' "$(echo "$(date +%s.%N) - $t0" | bc)")
        fi
        first_peak=$(hwm_kib)
        stop
        start "$bin" "$data"
        start_peak=$(hwm_kib) start_cpu=$(cpu_s)
        disk=$(du -sb "$data" | cut -f1)
        echo "[bench] $kind at $size members: pages" >&2
        result=$("$PY" "$ROOT/bench/server_compare.py" --uri "$URI" --database "kivora-bench-$size" --repeat "$REPEAT" --warmup "$WARMUP")
        robust=null
        if [[ $kind == new ]]; then
            echo "[bench] $kind at $size members: writes behind a scan (and a snapshot)" >&2
            snap=()
            [[ $SNAPSHOT_SIZES == *" $size "* ]] && snap=(--snapshot)
            robust=$("$PY" "$ROOT/bench/server_robustness.py" --uri "$URI" --database "kivora-bench-$size" --data "$data" "${snap[@]}")
        fi
        printf '{"server": "%s", "members": %s, "first_start_s": %.2f, "first_start_cpu_s": %s, "first_start_peak_kib": %s, "first_start_folded_journal": %s, "first_start_fold_done_s": %s, "startup_s": %.2f, "startup_cpu_s": %s, "startup_peak_kib": %s, "rss_kib": %s, "peak_rss_kib": %s, "disk_bytes": %s, "result": %s, "robustness": %s}\n' \
            "$kind" "$size" "$first_start" "$first_cpu" "$first_peak" "$folded" "$fold_s" "$STARTUP" "$start_cpu" "$start_peak" "$(rss_kib)" "$(hwm_kib)" "$disk" "$result" "$robust"
        stop
    done
done
