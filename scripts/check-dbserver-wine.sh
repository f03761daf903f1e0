#!/usr/bin/env bash
# Checks the Windows build of the bundled database server's folder lock and journal under Wine: the
# test binary is cross-compiled for Windows and its lock, sync and journal tests run as a Windows
# program (each test that kills a server starts the binary again as that server, also under Wine).
# A check by hand before a Windows release, not run by CI (it needs Wine: apt-get install wine wine64).
#
#   bash scripts/check-dbserver-wine.sh          # the lock, sync and journal tests
#   bash scripts/check-dbserver-wine.sh REGEX    # other tests, as go test -run takes them
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUN="${1:-SecondServer|KillUnderConcurrentWrites|DamagedFolderRefusedByTheProgram|TornTail|Damage|FirstFormat|LeftoverSnapshot|Snapshot|Compaction|JournalWriteFailure|NoRoom|StartsWhen|StartFolds}"
WINE="${WINE:-$(command -v wine64 || command -v wine || true)}"
[[ -n $WINE ]] || { echo "wine is not installed (apt-get install wine wine64)" >&2; exit 1; }
# Go 1.22 and later build Windows programs that need bcryptprimitives.dll, which Debian 12's Wine 8.0
# lacks; Debian 12's own Go 1.19 (the server's target) builds programs it runs.
GO="${GO:-go}"
if ! "$GO" version | grep -q 'go1\.\(19\|20\|21\)[. ]' && [[ -x /usr/lib/go-1.19/bin/go ]]; then
    GO=/usr/lib/go-1.19/bin/go
fi
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export WINEPREFIX="${WINEPREFIX:-$WORK/prefix}" WINEDEBUG="${WINEDEBUG:--all}"

echo "building the Windows test binary with $("$GO" version)" >&2
(cd "$ROOT/tools/dbserver" && GOTOOLCHAIN=local GOOS=windows GOARCH=amd64 CGO_ENABLED=0 "$GO" test -c -o "$WORK/dbserver-test.exe" .)
echo "preparing the Wine prefix" >&2
"$WINE" wineboot --init >/dev/null 2>&1 || true
# Test folders go to Wine's own temporary folder, on the Linux disk.
cd "$WORK"
"$WINE" "$WORK/dbserver-test.exe" -test.v -test.count=1 -test.run "$RUN" 2>&1 | tr -d '\r' | tee "$WORK/out.txt"
status=${PIPESTATUS[0]}
grep -q '^PASS$' "$WORK/out.txt" && [[ $status -eq 0 ]] || { echo "FAILED under Wine" >&2; exit 1; }
echo "passed under $("$WINE" --version)" >&2
