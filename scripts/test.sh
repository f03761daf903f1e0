#!/usr/bin/env bash
# Builds what is needed (scripts/setup.sh), runs the Go tests of the bundled
# database server (tools/dbserver), then the test suite with ctest.
#
# The tests need a database server: KIVORA_TEST_MONGODB_URI when set,
# otherwise a throw-away kivora-dbserver on a free loopback port with its data
# in a temporary folder (so the journal and its replay carry the suite too),
# stopped and removed when this script exits. KIVORA_TEST_DBSERVER_MEMORY=1
# keeps that server's data in memory instead. KIVORA_SKIP_GO_TESTS=1 skips the
# Go tests. Extra arguments are passed to ctest.
# Exits non-zero when the Go tests or ctest fail.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
# shellcheck source=scripts/lib/dbserver.sh
source "$ROOT/scripts/lib/dbserver.sh"

bash "$ROOT/scripts/setup.sh"

BUILD_DIR="${KIVORA_BUILD_DIR:-build}"
export QT_QPA_PLATFORM=offscreen

DBSERVER_DATA=""
cleanup() {
    dbserver_stop
    if [[ -n $DBSERVER_DATA ]]; then
        rm -rf "$DBSERVER_DATA"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

status=0
if [[ ${KIVORA_SKIP_GO_TESTS:-0} != 1 ]]; then
    GO="$(dbserver_go)" || { echo "[test] no go command for the tests of tools/dbserver" >&2; exit 1; }
    echo "[test] go test of tools/dbserver with $("$GO" version | cut -d' ' -f3)"
    # The crash tests start and kill server processes of their own, on 127.0.0.1 only.
    (cd "$ROOT/tools/dbserver" && GOTOOLCHAIN=local GOPROXY=off nice "$GO" test -count=1 ./...) || status=$?
    if ((status != 0)); then
        echo "[test] go test of tools/dbserver FAILED" >&2
    fi
fi

if [[ -n ${KIVORA_TEST_MONGODB_URI:-} ]]; then
    echo "[test] using KIVORA_TEST_MONGODB_URI=$KIVORA_TEST_MONGODB_URI"
elif [[ ${KIVORA_TEST_DBSERVER_MEMORY:-0} == 1 ]]; then
    dbserver_start -listen 127.0.0.1:0 -memory
    export KIVORA_TEST_MONGODB_URI="$DBSERVER_URI"
    echo "[test] throw-away database server (in memory) at $KIVORA_TEST_MONGODB_URI"
else
    DBSERVER_DATA="$(mktemp -d "${TMPDIR:-/tmp}/kivora-test-data.XXXXXX")"
    dbserver_start -listen 127.0.0.1:0 -data "$DBSERVER_DATA"
    export KIVORA_TEST_MONGODB_URI="$DBSERVER_URI"
    echo "[test] throw-away database server at $KIVORA_TEST_MONGODB_URI, data in $DBSERVER_DATA"
fi

# No second chances: a test that fails only sometimes is a race to fix, not to retry.
ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 "$@" || status=$?
exit "$status"
