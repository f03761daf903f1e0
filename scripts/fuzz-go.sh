#!/usr/bin/env bash
# Runs each Go fuzz target of tools/dbserver for SECONDS (default 60) with Go's native fuzzing.
# go test -fuzz takes one target per run, so the targets (every func FuzzXxx in the folder's
# tests) are listed first and run one after another.
# Inputs that fail are written to tools/dbserver/testdata/fuzz/<target>/ and the script fails.
#
#   bash scripts/fuzz-go.sh [SECONDS]
#
# Uses the go that scripts/setup.sh builds the server with (Debian 12's Go 1.19 in CI); set GO to
# choose another.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_EACH="${1:-60}"
# shellcheck source=scripts/lib/dbserver.sh
source "$ROOT/scripts/lib/dbserver.sh"
GO="${GO:-$(dbserver_go)}"

cd "$ROOT/tools/dbserver"
mapfile -t TARGETS < <(sed -n 's/^func \(Fuzz[A-Za-z0-9_]*\)(f \*testing\.F).*/\1/p' ./*_test.go)
if ((${#TARGETS[@]} == 0)); then
    echo "[fuzz-go] no fuzz targets found" >&2
    exit 1
fi
echo "[fuzz-go] targets: ${TARGETS[*]}"
status=0
for target in "${TARGETS[@]}"; do
    echo "[fuzz-go] $target for ${SECONDS_EACH}s"
    if ! GOTOOLCHAIN=local GOPROXY=off nice "$GO" test -run '^$' -fuzz "^${target}\$" \
        -fuzztime "${SECONDS_EACH}s" -parallel "${KIVORA_FUZZ_JOBS:-2}" .; then
        echo "[fuzz-go] $target FAILED" >&2
        status=1
    fi
done
exit "$status"
