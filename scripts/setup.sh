#!/usr/bin/env bash
# Prepares a Debian 12 machine to build, run and test Kivora Finance:
#   1. installs the Debian packages that are missing,
#   2. builds tools/dbserver/kivora-dbserver when it is missing or stale,
#   3. configures (first time only) and builds the C++ project.
# Safe to run repeatedly; when everything is in place it only runs the
# incremental build.
#
# Environment:
#   KIVORA_BUILD_DIR   build directory, relative to the repository root (default: build)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

BUILD_DIR="${KIVORA_BUILD_DIR:-build}"

log() { printf '[setup] %s\n' "$*"; }
warn() { printf '[setup] WARNING: %s\n' "$*" >&2; }

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
    SUDO=(sudo)
fi

# --- 1. Debian packages -----------------------------------------------------

PACKAGES=(
    build-essential cmake ninja-build pkg-config ccache
    qt6-base-dev libqt6opengl6-dev qt6-image-formats-plugins libgl-dev
    libmongoc-dev libbson-dev libbotan-2-dev libhpdf-dev nlohmann-json3-dev zlib1g-dev libzip-dev libxcb1-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth openbox xdotool x11-utils fonts-dejavu-core poppler-utils clang-format python3-pymongo
    clang-16 libclang-rt-16-dev
)

apt_install() {
    log "installing: $*"
    export DEBIAN_FRONTEND=noninteractive
    "${SUDO[@]}" apt-get update -qq
    "${SUDO[@]}" apt-get install -y -qq "$@" >/dev/null
}

# One dpkg-query for the whole list keeps the "all present" case quick.
declare -A installed=()
while read -r name status; do
    if [[ $status == installed ]]; then
        installed[$name]=1
    fi
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)

missing=()
for pkg in "${PACKAGES[@]}"; do
    [[ -n ${installed[$pkg]:-} ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
    apt_install "${missing[@]}"
else
    log "Debian packages present"
fi

# --- 2. Go and the database server -----------------------------------------

# Go keeps its module and build caches under $HOME; make sure it is set even
# in a stripped-down environment.
if [[ -z ${HOME:-} ]]; then
    HOME="$(getent passwd "$(id -u)" | cut -d: -f6)"
    export HOME
fi

if ! command -v go >/dev/null 2>&1; then
    for dir in /usr/local/go/bin /usr/lib/go/bin "$HOME/go/bin"; do
        if [[ -x $dir/go ]]; then
            export PATH="$dir:$PATH"
            break
        fi
    done
fi
if ! command -v go >/dev/null 2>&1; then
    # tools/dbserver uses the standard library only and builds with Debian 12's Go 1.19.
    apt_install golang-go
    hash -r
fi

DBSERVER_DIR="$ROOT/tools/dbserver"
DBSERVER_BIN="$DBSERVER_DIR/kivora-dbserver"

dbserver_stale() {
    [[ ! -x $DBSERVER_BIN ]] && return 0
    [[ -n $(find "$DBSERVER_DIR" -maxdepth 1 \( -name '*.go' -o -name go.mod \) \
        -newer "$DBSERVER_BIN" -print -quit) ]]
}

if dbserver_stale; then
    log "building tools/dbserver/kivora-dbserver with $(go version | cut -d' ' -f3)"
    start=$SECONDS
    # No modules to fetch: the build works offline.
    if ! (cd "$DBSERVER_DIR" && CGO_ENABLED=0 GOPROXY=off GOTOOLCHAIN=local \
        go build -trimpath -buildvcs=false -o kivora-dbserver.tmp .); then
        rm -f "$DBSERVER_BIN.tmp"
        warn "go build of tools/dbserver failed"
        exit 1
    fi
    mv -f "$DBSERVER_BIN.tmp" "$DBSERVER_BIN"
    log "kivora-dbserver built in $((SECONDS - start))s"
else
    log "kivora-dbserver up to date"
fi

# --- 3. C++ project ---------------------------------------------------------

if [[ ! -f $BUILD_DIR/build.ninja ]]; then
    log "configuring $BUILD_DIR"
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
log "building $BUILD_DIR"
cmake --build "$BUILD_DIR"
log "done"
