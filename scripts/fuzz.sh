#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang 16 and runs each for SECONDS (default 600),
# starting from the seed corpus in tests/fuzz/corpus/<target> and adding what it finds to a scratch
# corpus under build-fuzz/scratch/<target>. Any crash, leak, undefined behaviour or failed property
# check fails the run; the input that caused it is kept in build-fuzz/artifacts/<target>/.
#
#   bash scripts/fuzz.sh 20        # quick pass, as CI runs it
#   bash scripts/fuzz.sh           # ten minutes per target
#
# Environment:
#   KIVORA_FUZZ_BUILD_DIR  build folder, relative to the repository root (default: build-fuzz)
#   KIVORA_FUZZ_TARGETS    targets to run, space separated (default: all five)
#   KIVORA_FUZZ_JOBS       parallel compile jobs (default: 1)
#   KIVORA_FUZZ_CXX        the clang++ to use (default: clang++-16)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

SECONDS_PER_TARGET="${1:-600}"
if ! [[ $SECONDS_PER_TARGET =~ ^[0-9]+$ ]] || ((SECONDS_PER_TARGET < 1)); then
    echo "usage: $0 [SECONDS]   (whole seconds per target, default 600)" >&2
    exit 2
fi
BUILD_DIR="${KIVORA_FUZZ_BUILD_DIR:-build-fuzz}"
TARGETS=(${KIVORA_FUZZ_TARGETS:-dates amounts objectid account_sequence csv})
JOBS="${KIVORA_FUZZ_JOBS:-1}"
CLANGXX="${KIVORA_FUZZ_CXX:-clang++-16}"

log() { printf '[fuzz] %s\n' "$*"; }

if ! command -v "$CLANGXX" >/dev/null 2>&1; then
    echo "[fuzz] ERROR: $CLANGXX not found. Install Debian's clang-16 and libclang-rt-16-dev" \
        "(bash scripts/setup.sh does), or set KIVORA_FUZZ_CXX to a clang++ with libFuzzer." >&2
    exit 1
fi
runtime_dir="$("$CLANGXX" -print-runtime-dir 2>/dev/null || true)"
if ! compgen -G "$runtime_dir/libclang_rt.fuzzer*.a" >/dev/null; then
    echo "[fuzz] ERROR: $CLANGXX has no libFuzzer runtime in '$runtime_dir'. Install libclang-rt-16-dev" \
        "(bash scripts/setup.sh does)." >&2
    exit 1
fi
for tool in cmake ninja; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "[fuzz] ERROR: $tool not found (bash scripts/setup.sh installs it)." >&2
        exit 1
    fi
done

# --- build --------------------------------------------------------------------

if [[ ! -f $BUILD_DIR/build.ninja ]]; then
    log "configuring $BUILD_DIR with $CLANGXX"
    cmake -S tests/fuzz -B "$BUILD_DIR" -G Ninja -DCMAKE_CXX_COMPILER="$CLANGXX" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
log "building"
nice -n 10 ninja -C "$BUILD_DIR" -j "$JOBS" >/dev/null || {
    # Show the errors of the failed step.
    nice -n 10 ninja -C "$BUILD_DIR" -j 1 >&2 || true
    echo "[fuzz] ERROR: the fuzz targets did not build" >&2
    exit 1
}

# --- run ------------------------------------------------------------------------

max_len() {
    case $1 in
        dates | objectid) echo 64 ;;
        amounts) echo 512 ;;
        *) echo 2048 ;;
    esac
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
summary=()
for target in "${TARGETS[@]}"; do
    binary="$BUILD_DIR/fuzz_$target"
    seeds="tests/fuzz/corpus/$target"
    scratch="$BUILD_DIR/scratch/$target"
    artifacts="$BUILD_DIR/artifacts/$target"
    logfile="$BUILD_DIR/logs/$target.log"
    if [[ ! -x $binary || ! -d $seeds ]]; then
        echo "[fuzz] ERROR: no target or no seed corpus for $target" >&2
        exit 1
    fi
    mkdir -p "$scratch" "$artifacts" "$(dirname "$logfile")"
    args=(-max_total_time="$SECONDS_PER_TARGET" -timeout=25 -rss_limit_mb=2048 -max_len="$(max_len "$target")"
        -print_final_stats=1 -artifact_prefix="$artifacts/")
    [[ -f tests/fuzz/dict/$target.dict ]] && args+=(-dict="tests/fuzz/dict/$target.dict")

    log "running $target for ${SECONDS_PER_TARGET}s"
    status=0
    nice -n 10 "$binary" "${args[@]}" "$scratch" "$seeds" >"$logfile" 2>&1 || status=$?

    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logfile" | tail -1 || true)
    cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$logfile" | tail -1 || true)
    corpus=$(grep -oE 'corp: [0-9]+/[0-9]+[bKM]*' "$logfile" | tail -1 || true)
    if ((status != 0)); then
        failed+=("$target")
        line="FAIL  $target: exit $status after ${runs:-?} runs; see $logfile and $artifacts/"
        grep -E 'ERROR: |property failed|runtime error|SUMMARY' "$logfile" | head -5 | sed 's/^/      /' >&2 || true
    else
        line="ok    $target: ${runs:-?} runs in ${SECONDS_PER_TARGET}s, ${cov:-cov: ?}, ${corpus:-corp: ?}"
    fi
    summary+=("$line")
    log "$line"
done

echo
echo "fuzz summary (${SECONDS_PER_TARGET}s per target):"
printf '  %s\n' "${summary[@]}"
if ((${#failed[@]})); then
    echo "[fuzz] findings in: ${failed[*]}" >&2
    exit 1
fi
