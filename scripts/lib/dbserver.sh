# shellcheck shell=bash disable=SC2034
# Helpers shared by scripts/run.sh and scripts/test.sh to run
# tools/dbserver/kivora-dbserver in the background. Source it; do not run it.
#
#   dbserver_start ARGS...   starts the server with ARGS, waits (up to
#                            KIVORA_DBSERVER_TIMEOUT seconds, default 30) for
#                            the connection string it prints and stores it in
#                            DBSERVER_URI; returns non-zero on failure
#   dbserver_stop            stops the server started by dbserver_start, if any
#   port_answers HOST PORT   true when something accepts TCP connections there
#   dbserver_go              prints the go command scripts/setup.sh builds the
#                            server with (the first go on PATH, else the usual
#                            install folders); returns non-zero when there is none
#   legacy_dbserver_build    builds tools/dbserver-legacy (the earlier server,
#                            FerretDB; it needs Go 1.24, fetched by Go's
#                            toolchain switch or downloader when the Go here is
#                            older) unless its binary is newer than its sources;
#                            returns non-zero when it cannot

DBSERVER_PID=""
DBSERVER_URI=""
DBSERVER_OUT=""

dbserver_go() {
    local dir
    if command -v go >/dev/null 2>&1; then
        command -v go
        return 0
    fi
    for dir in /usr/local/go/bin /usr/lib/go/bin "${HOME:-/nonexistent}/go/bin"; do
        if [[ -x $dir/go ]]; then
            printf '%s\n' "$dir/go"
            return 0
        fi
    done
    return 1
}

port_answers() {
    timeout 1 bash -c "</dev/tcp/$1/$2" >/dev/null 2>&1
}

dbserver_start() {
    local bin="$ROOT/tools/dbserver/kivora-dbserver"
    local limit="${KIVORA_DBSERVER_TIMEOUT:-30}"
    local line="" status

    DBSERVER_OUT="$(mktemp "${TMPDIR:-/tmp}/kivora-dbserver-out.XXXXXX")"
    "$bin" "$@" >"$DBSERVER_OUT" &
    DBSERVER_PID=$!

    local deadline=$((SECONDS + limit))
    while :; do
        if IFS= read -r line <"$DBSERVER_OUT" && [[ $line == mongodb://* ]]; then
            DBSERVER_URI="$line"
            return 0
        fi
        if ! kill -0 "$DBSERVER_PID" 2>/dev/null; then
            status=0
            wait "$DBSERVER_PID" || status=$?
            DBSERVER_PID=""
            rm -f "$DBSERVER_OUT"
            DBSERVER_OUT=""
            printf 'error: kivora-dbserver %s exited with status %d before it was ready\n' "$*" "$status" >&2
            return 1
        fi
        if ((SECONDS >= deadline)); then
            printf 'error: kivora-dbserver %s printed no connection string within %ss\n' "$*" "$limit" >&2
            dbserver_stop
            return 1
        fi
        sleep 0.1
    done
}

dbserver_stop() {
    if [[ -n $DBSERVER_PID ]]; then
        kill -TERM "$DBSERVER_PID" 2>/dev/null || true
        local i
        for ((i = 0; i < 200; i++)); do
            kill -0 "$DBSERVER_PID" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$DBSERVER_PID" 2>/dev/null; then
            printf 'warning: kivora-dbserver did not stop in time; killing it\n' >&2
            kill -KILL "$DBSERVER_PID" 2>/dev/null || true
        fi
        wait "$DBSERVER_PID" 2>/dev/null || true
        DBSERVER_PID=""
    fi
    if [[ -n $DBSERVER_OUT ]]; then
        rm -f "$DBSERVER_OUT"
        DBSERVER_OUT=""
    fi
}

legacy_dbserver_build() {
    local dir="$ROOT/tools/dbserver-legacy"
    local bin="$dir/kivora-dbserver-legacy"
    local go minor
    if [[ -x $bin && -z $(find "$dir" -maxdepth 1 \( -name '*.go' -o -name go.mod -o -name go.sum \) \
        -newer "$bin" -print -quit) ]]; then
        return 0
    fi
    go="$(dbserver_go)" || {
        echo "error: no Go on PATH (bash scripts/setup.sh installs Debian's golang-go)" >&2
        return 1
    }
    minor="$("$go" env GOVERSION | sed -n 's/^go1\.\([0-9]*\).*/\1/p')"
    echo "building the earlier server (a first build takes a few minutes)" >&2
    if ((minor >= 24)); then
        (cd "$dir" && CGO_ENABLED=0 "$go" build -trimpath -buildvcs=false -o "$bin" .)
    elif ((minor >= 21)); then
        (cd "$dir" && GOTOOLCHAIN=go1.24.4+auto CGO_ENABLED=0 "$go" build -trimpath -buildvcs=false -o "$bin" .)
    else
        # Go before 1.21 has no toolchain switch; Go's own downloader fetches 1.24 instead.
        GOBIN="$ROOT/build/go-bin" "$go" install golang.org/dl/go1.24.4@latest &&
            "$ROOT/build/go-bin/go1.24.4" download &&
            (cd "$dir" && CGO_ENABLED=0 "$ROOT/build/go-bin/go1.24.4" build -trimpath -buildvcs=false -o "$bin" .)
    fi
}
