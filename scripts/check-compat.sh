#!/usr/bin/env bash
# A second opinion on the bundled database server (tools/dbserver), run by hand (not in CI):
#
#   bash scripts/check-compat.sh [--seed N] [--cases N] [--out DIR] [--tests DIR] [--no-suite] [--no-diff]
#
# 1. fetches mongo-java-server 1.47.0 with its memory backend and runtime dependencies from Maven
#    Central (each jar checked against the SHA-256 below) and starts it with Debian's Java
#    (default-jre-headless) through a small launcher run from source, on a free loopback port;
# 2. builds the earlier bundled server, FerretDB with SQLite (tools/dbserver-legacy), and starts it
#    on a fresh data folder; starts tools/dbserver/kivora-dbserver (in memory);
# 3. runs the seeded differential tester (TestCompat in tools/dbserver/compat_test.go): --cases
#    random cases (default 3000) from --seed (default 26) against the three servers, the report in
#    DIR/compat-report.txt;
# 4. runs the application's test binaries (core, gui, journey; the fault tests start servers of their
#    own and ignore the URI) against mongo-java-server and against FerretDB, each on a fresh server,
#    with KIVORA_TEST_MONGODB_URI; the failures per server go to DIR/suite-NAME.txt. The binaries
#    are taken from --tests DIR (default build/tests, built by scripts/setup.sh) and run there, as
#    ctest does.
#
# Needs: curl, sha256sum, java (apt-get install default-jre-headless), Go (scripts/setup.sh), a
# network path to Maven Central and the Go module proxy on the first run (the jars are kept in
# DIR/jars, the FerretDB build in Go's cache). DIR defaults to /tmp/kivora-compat.
# KIVORA_COMPAT_SUITE_TIMEOUT (seconds, default 1200) bounds each test binary: on FerretDB a test
# whose child processes wait on connections it dropped can hang (seen with the account-number test).
#
# Exit status: non-zero when the tester finds a case in which this server succeeded and every other
# server that answered says otherwise (settle each by MongoDB's manual; see the README of
# tools/dbserver), or when something could not be set up. Test failures on the other servers are
# reported, not counted: they have limits of their own.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SEED=26
CASES=3000
OUT=/tmp/kivora-compat
TESTS="$ROOT/build/tests"
SUITE=1
DIFF=1
while (($#)); do
    case $1 in
    --seed) SEED=$2; shift 2 ;;
    --cases) CASES=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    --tests) TESTS=$2; shift 2 ;;
    --no-suite) SUITE=0; shift ;;
    --no-diff) DIFF=0; shift ;;
    *) echo "usage: $0 [--seed N] [--cases N] [--out DIR] [--tests DIR] [--no-suite] [--no-diff]" >&2; exit 2 ;;
    esac
done
log() { printf '[compat] %s\n' "$*" >&2; }
fail() {
    printf '[compat] FAILED: %s\n' "$*" >&2
    exit 1
}
# shellcheck source=scripts/lib/dbserver.sh
source "$ROOT/scripts/lib/dbserver.sh"
mkdir -p "$OUT/jars"
OUT="$(cd "$OUT" && pwd)"

# --- mongo-java-server ------------------------------------------------------------------------
MAVEN=https://repo1.maven.org/maven2
JARS=(
    "de.bwaldvogel mongo-java-server 1.47.0 37fc487ab0ef924dee0acdc62e2de1ef1daffa7eb2fdf9b56e5d2f3bdc2b909b"
    "de.bwaldvogel mongo-java-server-core 1.47.0 9a34c9ad6ac6261906295481838256033ec1efc8c93a3e3828e5d47a006b0bd4"
    "de.bwaldvogel mongo-java-server-memory-backend 1.47.0 82864f8a2ede1514f64c2cd3a70e8022c259eb3d78975cfa208c1668ac1f12bb"
    "io.netty netty-buffer 4.2.2.Final 4820eeb2d3db269b20b30711e3d7d21979664249aaf10fc67f90dee935810747"
    "io.netty netty-codec 4.2.2.Final 6a4ea3cedc831a377e20e32da5df4d2a47b954810e941138e3358e313db3a7f9"
    "io.netty netty-codec-base 4.2.2.Final 76987614ccb2fda7d3292b69ba5b61351f30e91bf5c7d8fa4b51bc32c9f67456"
    "io.netty netty-codec-compression 4.2.2.Final 005734e20aceb5e2c030033f7e042c81ee444497efd110cfca8de445642652ac"
    "io.netty netty-codec-marshalling 4.2.2.Final ae8bb7a077ca02357c922e3abc1acf1bf191d5e2776721d69cbca50a16281096"
    "io.netty netty-codec-protobuf 4.2.2.Final cfe0c7e6e68d83480a639b533eb7edaaf3252cfae8b73d0e362859673a4f9d97"
    "io.netty netty-common 4.2.2.Final 5d022f3acad74cb0f195f60213500a4000d1340e5e941edaf1a0e756686b9bae"
    "io.netty netty-handler 4.2.2.Final d4ef582c78125457baa0cfa52992b5fb1bb9172d1a2c03b726e8b26e17d3fe2c"
    "io.netty netty-resolver 4.2.2.Final fa7841ffe2e39d52251814fb8560d6936b10ae7c67453ee50426b83fd5170ba0"
    "io.netty netty-transport 4.2.2.Final 116d766a1af4722fe76a4cdaed969644985d44e08ec1337d2dbab697dd109603"
    "io.netty netty-transport-native-unix-common 4.2.2.Final aa8821a7ea2ca47f62740bd1f37d67deb97824cc77e76dde6ae2c439a923fc9d"
    "org.slf4j slf4j-api 2.0.17 7b751d952061954d5abfed7181c1f645d336091b679891591d63329c622eb832"
)
command -v java >/dev/null || fail "no java (apt-get install default-jre-headless)"
for entry in "${JARS[@]}"; do
    read -r group artifact version sum <<<"$entry"
    jar="$OUT/jars/$artifact-$version.jar"
    if [[ ! -f $jar ]] || ! echo "$sum  $jar" | sha256sum --check --status; then
        log "fetching $artifact $version"
        curl -fsS -o "$jar.part" "$MAVEN/${group//.//}/$artifact/$version/$artifact-$version.jar" ||
            fail "could not fetch $artifact $version"
        echo "$sum  $jar.part" | sha256sum --check --status || {
            rm -f "$jar.part"
            fail "$artifact $version does not have the SHA-256 it is pinned to"
        }
        mv "$jar.part" "$jar"
    fi
done
# The launcher: the memory backend announcing MongoDB 5.0 (as kivora-dbserver does) on a free
# loopback port, the connection string on stdout, stopped by SIGTERM. Java runs it from source.
cat >"$OUT/KivoraMemoryServer.java" <<'EOF'
import de.bwaldvogel.mongo.MongoServer;
import de.bwaldvogel.mongo.ServerVersion;
import de.bwaldvogel.mongo.backend.memory.MemoryBackend;
import java.util.concurrent.CountDownLatch;

public final class KivoraMemoryServer {
    public static void main(String[] args) throws Exception {
        MongoServer server = new MongoServer(new MemoryBackend().version(ServerVersion.MONGO_5_0));
        server.bind("127.0.0.1", 0);
        System.out.println("mongodb://127.0.0.1:" + server.getLocalAddress().getPort() + "/");
        System.out.flush();
        CountDownLatch stopped = new CountDownLatch(1);
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            server.shutdownNow();
            stopped.countDown();
        }));
        stopped.await();
    }
}
EOF

# --- the servers -------------------------------------------------------------------------------
NEWBIN="$ROOT/tools/dbserver/kivora-dbserver"
LEGACY="$ROOT/tools/dbserver-legacy/kivora-dbserver-legacy"
if [[ ! -x $NEWBIN || -n $(find "$ROOT/tools/dbserver" -maxdepth 1 \( -name '*.go' -o -name go.mod \) -newer "$NEWBIN" -print -quit) ]]; then
    log "building tools/dbserver"
    (cd "$ROOT/tools/dbserver" && CGO_ENABLED=0 GOTOOLCHAIN=local GOPROXY=off "$(dbserver_go)" build -trimpath -buildvcs=false \
        -o kivora-dbserver .) || fail "tools/dbserver does not build"
fi
legacy_dbserver_build || fail "the earlier server could not be built"

declare -A PID URI
stop_server() {
    local name=$1
    if [[ -n ${PID[$name]:-} ]]; then
        kill -TERM "${PID[$name]}" 2>/dev/null || true
        wait "${PID[$name]}" 2>/dev/null || true
        PID[$name]=""
    fi
}
cleanup() {
    local name
    for name in "${!PID[@]}"; do
        stop_server "$name"
    done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# start_server NAME COMMAND...: starts a server, waits for the connection string it prints.
start_server() {
    local name=$1 out="$OUT/$1.uri" line=""
    shift
    : >"$out"
    "$@" >"$out" 2>"$OUT/$name.log" &
    PID[$name]=$!
    local i
    for ((i = 0; i < 600; i++)); do
        if IFS= read -r line <"$out" && [[ $line == mongodb://* ]]; then
            URI[$name]="$line"
            return 0
        fi
        kill -0 "${PID[$name]}" 2>/dev/null || break
        sleep 0.1
    done
    tail -20 "$OUT/$name.log" >&2
    fail "the server $name did not start"
}
start_mjs() { start_server mjs java -cp "$OUT/jars/*" "$OUT/KivoraMemoryServer.java"; }
start_ferretdb() {
    rm -rf "$OUT/ferretdb-data"
    start_server ferretdb "$LEGACY" -listen 127.0.0.1:0 -data "$OUT/ferretdb-data"
}

status=0
# --- the differential tester -------------------------------------------------------------------
if ((DIFF)); then
    GO="$(dbserver_go)" || fail "no go command"
    start_server ours "$NEWBIN" -listen 127.0.0.1:0 -memory
    start_mjs
    start_ferretdb
    log "differential check: seed $SEED, $CASES cases; ours ${URI[ours]}, mongo-java-server ${URI[mjs]}, FerretDB ${URI[ferretdb]}"
    # FerretDB drops the connection on any Decimal128 or NaN, so it is sent no case holding one; when
    # it stops (it has panicked on some requests) the tester starts it anew on a fresh folder.
    (cd "$ROOT/tools/dbserver" && GOTOOLCHAIN=local GOPROXY=off nice "$GO" test -count=1 -timeout 0 \
        -run '^TestCompat$' -v . -args \
        -compat.servers "ours=${URI[ours]},mjs=${URI[mjs]},ferretdb=${URI[ferretdb]}" -compat.plain ferretdb \
        -compat.restart "ferretdb=$LEGACY -listen 127.0.0.1:0 -data \$(mktemp -d '$OUT/ferretdb-again.XXXXXX') 2>>'$OUT/ferretdb.log'" \
        -compat.seed "$SEED" -compat.cases "$CASES" -compat.out "$OUT/compat-report.txt") >"$OUT/compat.log" 2>&1 ||
        status=$?
    sed -n '/ours against/,/^---\|^FAIL\|^PASS/p' "$OUT/compat.log" >&2
    log "report: $OUT/compat-report.txt"
    stop_server ours
    stop_server mjs
    stop_server ferretdb
fi

# --- the application's tests on the other servers ------------------------------------------------
if ((SUITE)); then
    for bin in kivora_core_tests kivora_gui_tests journey/kivora_journey_tests; do
        [[ -x $TESTS/$bin ]] || fail "$TESTS/$bin is not built (bash scripts/setup.sh, or --tests DIR)"
    done
    for name in mjs ferretdb; do
        "start_$name"
        summary="$OUT/suite-$name.txt"
        : >"$summary"
        for bin in kivora_core_tests kivora_gui_tests journey/kivora_journey_tests; do
            base="$(basename "$bin")"
            log "$base against $name (${URI[$name]})"
            rc=0
            (cd "$(dirname "$TESTS/$bin")" && KIVORA_TEST_MONGODB_URI="${URI[$name]}" QT_QPA_PLATFORM=offscreen \
                timeout "${KIVORA_COMPAT_SUITE_TIMEOUT:-1200}" nice "./$base") >"$OUT/suite-$name-$base.log" 2>&1 || rc=$?
            {
                note=""
                ((rc != 124)) || note=", stopped at the time limit"
                printf '%s (exit status %d%s): %s\n' "$base" "$rc" "$note" \
                    "$({ grep '^\[  PASSED  \]' "$OUT/suite-$name-$base.log" | tail -1
                        grep -E '^\[  FAILED  \] [0-9]+ test' "$OUT/suite-$name-$base.log" | tail -1; } | tr '\n' ' ')"
                grep -E '^\[  FAILED  \] [A-Za-z]' "$OUT/suite-$name-$base.log" | sed 's/ ([0-9]* ms)$//' | sort -u |
                    sed 's/^/    /' || true
            } >>"$summary"
        done
        stop_server "$name"
        log "the application's tests on $name:"
        cat "$summary" >&2
    done
fi
exit "$status"
