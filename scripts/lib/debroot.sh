# shellcheck shell=bash
# A fresh Debian 12 (bookworm) root to check installs in, for scripts that source this file.
#
#   debroot_base              makes the minimal root once (debootstrap, kept in $DEBROOT_BASE)
#   debroot_copy DIR          copies it to DIR/root and mounts /proc, /sys and /dev there ($DEBROOT)
#   in_root CMD...            runs CMD in the copy as root, with a clean environment
#   debroot_cleanup           unmounts and removes the copy (call it from the caller's EXIT trap)
#
# Needs root (debootstrap, chroot, mounts) and the network for Debian's mirror.

DEBROOT_BASE="${KIVORA_DEB_ROOT:-${DEBROOT_DEFAULT_BASE:-build/deb12-root}}"
DEBROOT_MIRROR="${KIVORA_DEB_MIRROR:-http://deb.debian.org/debian}"
DEBROOT=""

debroot_base() {
    if [[ $(id -u) -ne 0 ]]; then
        echo "run as root (debootstrap and chroot need it)" >&2
        return 1
    fi
    command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap >/dev/null
    if [[ ! -x $DEBROOT_BASE/usr/bin/apt-get ]]; then
        echo "[debroot] debootstrap bookworm into $DEBROOT_BASE"
        rm -rf "$DEBROOT_BASE"
        mkdir -p "$(dirname "$DEBROOT_BASE")"
        debootstrap --variant=minbase bookworm "$DEBROOT_BASE" "$DEBROOT_MIRROR" >/dev/null
    fi
}

debroot_copy() {
    DEBROOT="$1/root"
    cp -a "$DEBROOT_BASE" "$DEBROOT"
    mount -t proc proc "$DEBROOT/proc"
    mount -t sysfs sysfs "$DEBROOT/sys"
    mount --rbind /dev "$DEBROOT/dev"
    mount --make-rslave "$DEBROOT/dev"
    cp /etc/resolv.conf "$DEBROOT/etc/resolv.conf"
}

# The clean environment commands get in the copy.
DEBROOT_ENV=(env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb)

in_root() {
    chroot "$DEBROOT" "${DEBROOT_ENV[@]}" "$@"
}

debroot_cleanup() {
    [[ -n $DEBROOT && -d $DEBROOT ]] || return 0
    # Whatever the checks left running in the copy goes first, then its mounts.
    local pid
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        [[ $(readlink "/proc/$pid/root" 2>/dev/null) == "$DEBROOT" ]] && kill -9 "$pid" 2>/dev/null
    done
    umount -R -l "$DEBROOT/dev" 2>/dev/null || true
    umount -l "$DEBROOT/sys" "$DEBROOT/proc" 2>/dev/null || true
    rm -rf --one-file-system "$DEBROOT"
}
