#!/usr/bin/env bash
# Builds what is needed (scripts/setup.sh) and runs the test suite with ctest.
#
# The tests need a database server: KIVORA_TEST_MONGODB_URI when set,
# otherwise a throw-away kivora-dbserver on a free loopback port, stopped
# when this script exits. Extra arguments are passed to ctest.
# Exits with ctest's status.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
# shellcheck source=scripts/lib/dbserver.sh
source "$ROOT/scripts/lib/dbserver.sh"

bash "$ROOT/scripts/setup.sh"

BUILD_DIR="${KIVORA_BUILD_DIR:-build}"
export QT_QPA_PLATFORM=offscreen

trap dbserver_stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [[ -n ${KIVORA_TEST_MONGODB_URI:-} ]]; then
    echo "[test] using KIVORA_TEST_MONGODB_URI=$KIVORA_TEST_MONGODB_URI"
else
    dbserver_start -listen 127.0.0.1:0 -memory
    export KIVORA_TEST_MONGODB_URI="$DBSERVER_URI"
    echo "[test] throw-away database server at $KIVORA_TEST_MONGODB_URI"
fi

status=0
# No second chances: a test that fails only sometimes is a race to fix, not to retry.
ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 "$@" || status=$?
exit "$status"
