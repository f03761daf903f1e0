#!/usr/bin/env bash
# Carries a data folder of the earlier bundled database server (FerretDB with SQLite files, one
# NAME.sqlite per database) over to the current one, once:
#
#   bash scripts/migrate-data.sh [DIR]     # DIR defaults to ./data
#
# 1. builds tools/dbserver-legacy (the earlier server; it needs Go 1.24, which Go fetches through
#    its toolchain switch when the Go on this machine is older),
# 2. starts it on DIR and the current server on a new folder DIR.new, both on free loopback ports,
# 3. copies every database, collection and index over the wire protocol and compares the counts
#    (kivora-dbserver -copy-from ... -copy-to ...),
# 4. stops both, moves DIR aside to DIR.ferretdb-<date> and DIR.new to DIR.
# Nothing is moved unless the copy and every count check succeeded. scripts/run.sh runs this by
# itself when ./data holds the old format.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DIR="${1:-data}"
DIR="${DIR%/}"
log() { printf '[migrate] %s\n' "$*"; }
fail() {
    printf '[migrate] FAILED: %s\n' "$*" >&2
    exit 1
}

if ! compgen -G "$DIR/*.sqlite" >/dev/null; then
    log "$DIR holds no data of the earlier server; nothing to do"
    exit 0
fi
NEW="$DIR.new"
[[ ! -e $NEW ]] || fail "$NEW exists (left from an earlier attempt?); move it away first"
NEWBIN="$ROOT/tools/dbserver/kivora-dbserver"
[[ -x $NEWBIN ]] || fail "$NEWBIN is not built (bash scripts/setup.sh builds it)"

# --- 1. the earlier server ---------------------------------------------------------
LEGACY="$ROOT/tools/dbserver-legacy/kivora-dbserver-legacy"
# shellcheck source=scripts/lib/dbserver.sh
source "$ROOT/scripts/lib/dbserver.sh"
legacy_dbserver_build || fail "the earlier server could not be built"

# --- 2. both servers ------------------------------------------------------------------
WORK="$(mktemp -d "${TMPDIR:-/tmp}/kivora-migrate.XXXXXX")"
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

# start NAME BINARY ARGS...: starts a server and sets URI to the connection string it prints.
start() {
    local name="$1" out="$WORK/$1.out"
    : >"$out"
    shift
    "$@" >"$out" 2>"$WORK/$name.log" &
    PIDS+=($!)
    local i line=""
    for ((i = 0; i < 600; i++)); do
        if IFS= read -r line <"$out" && [[ $line == mongodb://* ]]; then
            URI="$line"
            return 0
        fi
        kill -0 "${PIDS[-1]}" 2>/dev/null || break
        sleep 0.1
    done
    cat "$WORK/$name.log" >&2
    fail "the $name server did not start"
}

start old "$LEGACY" -listen 127.0.0.1:0 -data "$DIR"
OLD_URI="$URI"
start new "$NEWBIN" -listen 127.0.0.1:0 -data "$NEW"
NEW_URI="$URI"
log "earlier server on $DIR at $OLD_URI, new server on $NEW at $NEW_URI"

# --- 3. the copy ------------------------------------------------------------------------
"$NEWBIN" -copy-from "$OLD_URI" -copy-to "$NEW_URI" || {
    rm -rf "$NEW"
    fail "the copy did not complete; $DIR is unchanged"
}

# --- 4. swap the folders ------------------------------------------------------------------
for pid in "${PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
done
PIDS=()
OLD_KEPT="$DIR.ferretdb-$(date +%Y%m%d-%H%M%S)"
mv "$DIR" "$OLD_KEPT"
mv "$NEW" "$DIR"
log "done: $DIR now holds the data in the new format; the earlier folder is kept as $OLD_KEPT"
