#!/usr/bin/env bash
# Runs the README's two commands on a fresh Debian 12, as a new user of a clone would:
#
#   sudo bash scripts/check-fresh-debian.sh
#
# A minimal Debian 12 root (debootstrap, made once and kept like scripts/check-deb.sh's) is copied, a
# clone of this repository's HEAD is put in /root/kivora-finance there, and in it:
#   1. `bash scripts/run.sh` installs what is missing, builds, starts the bundled database server and
#      the application (under xvfb-run, there being no display); the check waits for the application's
#      connection, takes a screenshot, and stops it; the server must have kept its data in ./data;
#   2. `bash scripts/test.sh` runs the whole test suite.
# Logs and the screenshot are left in $KIVORA_CHECK_OUT (default: build/fresh-debian). Needs root and
# the network for Debian's mirror; the first run takes about as long as a first build and test run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
BUILD_DIR="${KIVORA_BUILD_DIR:-build}"
DEBROOT_DEFAULT_BASE="$ROOT/$BUILD_DIR/deb12-root"
# shellcheck source=scripts/lib/debroot.sh
source "$ROOT/scripts/lib/debroot.sh"

OUT="${KIVORA_CHECK_OUT:-$ROOT/$BUILD_DIR/fresh-debian}"
mkdir -p "$OUT"
log() { printf '[check-fresh-debian] %s\n' "$*"; }
fail() {
    printf '[check-fresh-debian] FAILED: %s\n' "$*" >&2
    exit 1
}

debroot_base
WORK="$(mktemp -d "${TMPDIR:-/tmp}/kivora-fresh-debian.XXXXXX")"
cleanup() {
    debroot_cleanup
    rm -rf "$WORK"
}
trap cleanup EXIT
debroot_copy "$WORK"
git clone -q "$ROOT" "$DEBROOT/root/kivora-finance"
log "clone of $(git -C "$ROOT" rev-parse --short HEAD) in a fresh Debian 12 ($(cat "$DEBROOT/etc/debian_version"))"

# --- 1. the run command ------------------------------------------------------------------------------
# The application runs until it is stopped; it counts once it has connected and is still running.
run_log="$OUT/run.log"
started=$SECONDS
setsid chroot "$DEBROOT" "${DEBROOT_ENV[@]}" bash -c 'cd /root/kivora-finance && exec bash scripts/run.sh' \
    >"$run_log" 2>&1 &
run_pid=$!
while ! grep -q 'Connected to DB successfully' "$run_log"; do
    kill -0 "$run_pid" 2>/dev/null || {
        tail -n 40 "$run_log"
        fail "scripts/run.sh ended before the application connected"
    }
    ((SECONDS - started < 7200)) || fail "scripts/run.sh did not start the application within two hours"
    sleep 5
done
log "run: installed, built and connected after $((SECONDS - started)) s"
sleep 5
kill -0 "$run_pid" 2>/dev/null || fail "the application did not keep running"
# The screenshot is taken inside the copy, on the display xvfb-run made there.
display="$(in_root sh -c 'ls /tmp/.X11-unix 2>/dev/null | head -n 1' | sed 's/^X/:/')"
if [[ -n $display ]] && in_root env DISPLAY="$display" sh -c \
    'command -v import >/dev/null || apt-get install -y -qq --no-install-recommends imagemagick >/dev/null'; then
    auth="$(in_root sh -c 'ls -d /tmp/xvfb-run.*/Xauthority 2>/dev/null | head -n 1')"
    in_root env DISPLAY="$display" XAUTHORITY="$auth" import -window root /tmp/run.png &&
        cp "$DEBROOT/tmp/run.png" "$OUT/run.png" && log "screenshot: $OUT/run.png"
fi
kill -TERM -- -"$run_pid" 2>/dev/null || true
wait "$run_pid" 2>/dev/null || true
[[ -e $DEBROOT/root/kivora-finance/data/LOCK ]] || fail "the bundled server kept no data in ./data"
log "run: the bundled server kept its data in ./data; stopped"

# --- 2. the test command -------------------------------------------------------------------------------
test_log="$OUT/test.log"
started=$SECONDS
status=0
in_root bash -c 'cd /root/kivora-finance && bash scripts/test.sh' >"$test_log" 2>&1 || status=$?
grep -E 'tests passed|tests failed' "$test_log" | tail -n 1 || true
[[ $status -eq 0 ]] || {
    grep -A30 'The following tests FAILED' "$test_log" || tail -n 40 "$test_log"
    fail "scripts/test.sh exited with $status"
}
log "test: passed in $((SECONDS - started)) s"
log "OK: both commands work on a fresh Debian 12"
