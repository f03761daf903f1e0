#!/usr/bin/env bash
# Builds the .deb and checks that it installs and starts on a fresh Debian 12.
#
#   sudo bash scripts/check-deb.sh
#
# A minimal Debian 12 (bookworm) root is made once with debootstrap (kept in
# build/deb12-root, about 200 MB; KIVORA_DEB_ROOT picks another folder). Each
# run copies it, installs the package there with apt (which brings in Qt, the
# MongoDB driver, Botan and libharu from Debian), checks the installed files,
# then starts the installed program twice against a throw-away database server
# on this machine's loopback: once offscreen and once in a real X display
# (Xvfb, installed in the copy for the check only). A start counts when the
# program reports its connection and is still running five seconds later.
# Needs root (debootstrap, chroot, mounts) and the network for Debian's mirror.
# KIVORA_DEB names an already built package to check instead of building one.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
# shellcheck source=scripts/lib/dbserver.sh
source "$ROOT/scripts/lib/dbserver.sh"

BUILD_DIR="${KIVORA_BUILD_DIR:-build}"
DEBROOT_DEFAULT_BASE="$ROOT/$BUILD_DIR/deb12-root"
# shellcheck source=scripts/lib/debroot.sh
source "$ROOT/scripts/lib/debroot.sh"

log() { printf '[check-deb] %s\n' "$*"; }
fail() {
    printf '[check-deb] FAILED: %s\n' "$*" >&2
    exit 1
}

[[ $(id -u) -eq 0 ]] || fail "run as root (debootstrap and chroot need it)"

# --- the package ---------------------------------------------------------------
DEB="${KIVORA_DEB:-}"
if [[ -z $DEB ]]; then
    bash "$ROOT/scripts/setup.sh"
    (cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
    DEB="$(ls -t "$BUILD_DIR"/kivora-finance_*_amd64.deb | head -n 1)"
fi
log "package: $DEB"
dpkg-deb --info "$DEB" | sed -n 's/^ \(Depends\|Version\|Installed-Size\):/  \1:/p'

# --- a fresh Debian 12 ---------------------------------------------------------
debroot_base
WORK="$(mktemp -d "${TMPDIR:-/tmp}/kivora-deb-check.XXXXXX")"
cleanup() {
    dbserver_stop
    debroot_cleanup
    rm -rf "$WORK"
}
trap cleanup EXIT
debroot_copy "$WORK"
SYSROOT="$DEBROOT"

cp "$DEB" "$SYSROOT/tmp/"
log "apt-get install ./$(basename "$DEB")"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "/tmp/$(basename "$DEB")" >"$WORK/apt.log" 2>&1 || {
    tail -n 30 "$WORK/apt.log"
    fail "the package did not install"
}

# --- what it put in place --------------------------------------------------------
for path in /usr/bin/kivora-finance /usr/libexec/kivora-finance/kivora-finance \
    /usr/libexec/kivora-finance/kivora-dbserver \
    /usr/share/applications/finance.kivora.kivora-finance.desktop \
    /usr/share/icons/hicolor/512x512/apps/kivora-finance.png \
    /usr/share/kivora-finance/assets/logo.png /usr/share/kivora-finance/assets/profile.jpg; do
    [[ -e $SYSROOT$path ]] || fail "missing after install: $path"
done
grep -q '^Exec=kivora-finance' "$SYSROOT/usr/share/applications/finance.kivora.kivora-finance.desktop" ||
    fail "the desktop entry does not start kivora-finance"
missing_libs="$(in_root ldd /usr/libexec/kivora-finance/kivora-finance | grep 'not found' || true)"
[[ -z $missing_libs ]] || fail "unresolved libraries: $missing_libs"
log "installed files and libraries are in place"

# --- it starts ---------------------------------------------------------------------
dbserver_start -listen 127.0.0.1:0 -memory
log "database server at $DBSERVER_URI"

# Starts the installed program with the given platform settings; it must connect and keep running.
check_start() {
    local label="$1"
    shift
    local out="$WORK/start-$label.log" status=0
    in_root env KIVORA_MONGODB_URI="$DBSERVER_URI" "$@" timeout 5 /usr/bin/kivora-finance >"$out" 2>&1 || status=$?
    if [[ $status -ne 124 ]]; then
        cat "$out"
        fail "$label start ended with status $status before the time was up"
    fi
    grep -q 'Connected to DB successfully' "$out" || {
        cat "$out"
        fail "$label start did not connect"
    }
    log "$label start: connected and running after 5 s"
}

check_start offscreen QT_QPA_PLATFORM=offscreen
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xvfb xauth >/dev/null
check_start xcb QT_QPA_PLATFORM=xcb xvfb-run -a
[[ -d $SYSROOT/root/.local/share/kivora-finance ]] || fail "no working folder was made"

# Without a configured server the launcher starts the bundled one, its data in the working folder.
if port_answers 127.0.0.1 27017; then
    log "skipping the bundled-server start: something on this machine already listens on 127.0.0.1:27017"
else
    out="$WORK/start-bundled.log" status=0
    in_root env QT_QPA_PLATFORM=offscreen KIVORA_WORKDIR=/root/desk timeout 5 /usr/bin/kivora-finance >"$out" 2>&1 ||
        status=$?
    grep -q 'Connected to DB successfully' "$out" || {
        cat "$out"
        fail "the launcher did not start the bundled database server (status $status)"
    }
    [[ -e $SYSROOT/root/desk/data/LOCK ]] || fail "the bundled server kept no data in the working folder"
    log "bundled start: the launcher started kivora-dbserver with its data in KIVORA_WORKDIR/data"
fi
log "OK: $(basename "$DEB") installs and starts on Debian 12"
