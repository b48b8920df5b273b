#!/bin/bash
# Builds and tests this checkout in a fresh root of a Debian release, made with
# debootstrap from Debian's archive, as a newcomer's machine of that release
# would: a copy of the checkout (without .git, build trees and out/) in /root/src,
# whose /root is mode 0700, runs the README's two commands there,
# scripts/run-sample.sh and scripts/test.sh, with nothing installed but what
# the project's own setup installs.
#
#   tests/release/fresh-root.sh SUITE [NAME=VALUE...]
#
# SUITE is the release's code name (trixie for Debian 13, bookworm for 12); the
# variables go to scripts/test.sh in the root, e.g. VEXO_SANITIZERS=0
# VEXO_FUZZ_SECONDS=0 for the normal build's tests and the package's only. Runs
# as root (debootstrap, chroot, mounts of /proc, /sys, /dev, /dev/pts).
#
# The base system is kept in /var/cache/vexo-debootstrap/SUITE.tar
# (VEXO_ROOT_CACHE for another directory), and the same with the setup's
# packages installed in SUITE-setup-HASH.tar, HASH that of scripts/setup.sh, so
# a second run starts from there. Each run unpacks a new root in /var/tmp and
# removes it at the end (VEXO_KEEP_ROOT=1 keeps it, for a look after a failure).
set -euo pipefail

root_of_checkout=$(cd "$(dirname "$0")/../.." && pwd)
suite=${1:?usage: $0 SUITE [NAME=VALUE...]}
shift
for setting in "$@"; do
    case "$setting" in
    [A-Z]*=*) ;;
    *) echo "fresh root: not NAME=VALUE: $setting" >&2; exit 2 ;;
    esac
done
cache=${VEXO_ROOT_CACHE:-/var/cache/vexo-debootstrap}
mirror=http://deb.debian.org/debian

fail() {
    echo "fresh root: FAILED: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "run as root: debootstrap, chroot and mounts need it"
command -v debootstrap >/dev/null || fail "debootstrap is missing (scripts/setup.sh installs it)"

mkdir -p "$cache"
base=$cache/$suite.tar
setup_hash=$(sha256sum "$root_of_checkout/scripts/setup.sh" | cut -c1-16)
with_setup=$cache/$suite-setup-$setup_hash.tar

# The base system, once: debootstrap into a directory of its own, then a tar.
if [ ! -f "$base" ]; then
    echo "fresh root: debootstrap $suite from $mirror (once; kept in $base)"
    bootstrap=$(mktemp -d "/var/tmp/vexo-debootstrap-$suite-XXXXXX")
    if ! debootstrap --variant=minbase "$suite" "$bootstrap" "$mirror" >"$bootstrap.log" 2>&1; then
        tail -n 30 "$bootstrap.log"
        rm -rf --one-file-system "$bootstrap"
        fail "debootstrap $suite (log: $bootstrap.log)"
    fi
    chmod 0755 "$bootstrap"
    tar -C "$bootstrap" --numeric-owner -cf "$base.new" .
    mv "$base.new" "$base"
    rm -rf --one-file-system "$bootstrap" "$bootstrap.log"
fi

root=$(mktemp -d "/var/tmp/vexo-root-$suite-XXXXXX")
mounted=()
cleanup() {
    local status=$? i process
    # What the run left running in the root (the tests end their servers; this
    # is for a run that was cut short).
    for process in /proc/[0-9]*; do
        if [ "$(readlink "$process/root" 2>/dev/null)" = "$root" ]; then
            kill -KILL "${process#/proc/}" 2>/dev/null || true
        fi
    done
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" ||
            echo "fresh root: cannot unmount ${mounted[i]}" >&2
    done
    if grep -q " $root/" /proc/mounts; then
        echo "fresh root: $root still has mounts; it is left as it is" >&2
    elif [ -n "${VEXO_KEEP_ROOT:-}" ]; then
        echo "fresh root: kept in $root"
    else
        rm -rf --one-file-system "$root"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

if [ -f "$with_setup" ]; then
    echo "fresh root: $suite with the setup's packages, from $with_setup"
    tar -C "$root" --numeric-owner -xf "$with_setup"
else
    echo "fresh root: $suite, from $base"
    tar -C "$root" --numeric-owner -xf "$base"
fi
chmod 0755 "$root"  # its /, which every user of the root enters (mktemp made it 0700)

for dir in proc sys dev dev/pts; do
    mount --bind "/$dir" "$root/$dir"
    mounted+=("$root/$dir")
done
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mounted+=("$root/dev/shm")

# As the release's own machines have it: the archive, its updates and its
# security updates; no service is started while packages are installed (the
# root has no init).
cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror $suite main
deb $mirror $suite-updates main
deb http://deb.debian.org/debian-security $suite-security main
SOURCES
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# debootstrap writes no hosts file; Debian's installer writes this one.
[ -f "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' \
    >"$root/etc/hosts"

# A command in the root, with a login's environment (and VEXO_JOBS, if set).
in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        ${VEXO_JOBS:+VEXO_JOBS=$VEXO_JOBS} "$@"
}

if [ ! -f "$with_setup" ]; then
    # The setup's packages, once for this scripts/setup.sh: kept for the next run.
    mkdir -p "$root/var/tmp/setup"
    cp "$root_of_checkout/scripts/setup.sh" "$root/var/tmp/setup/"
    in_root sh /var/tmp/setup/setup.sh || fail "scripts/setup.sh in the $suite root"
    rm -rf "$root/var/tmp/setup"
    in_root apt-get clean
    echo "fresh root: keeping $suite with the setup's packages in $with_setup"
    rm -f "$cache/$suite"-setup-*.tar
    tar -C "$root" --numeric-owner --one-file-system -cf "$with_setup.new" .
    mv "$with_setup.new" "$with_setup"
fi

[ "$(stat -c %a "$root/root")" = 700 ] || fail "/root of the $suite root is not mode 0700"
mkdir "$root/root/src"
tar -C "$root_of_checkout" --exclude=./.git --exclude='./build' --exclude='./build-*' \
    --exclude=./out --exclude='./obj-*' -cf - . | tar -C "$root/root/src" -xf -

echo "fresh root: $(in_root sh -c '. /etc/os-release; echo "$PRETTY_NAME"'), in /root/src:" \
    "scripts/run-sample.sh, then $* scripts/test.sh"
status=0
in_root sh -c 'cd /root/src && scripts/run-sample.sh' || status=1
[ "$status" = 0 ] || echo "fresh root: scripts/run-sample.sh FAILED in the $suite root"
in_root "$@" sh -c 'cd /root/src && scripts/test.sh' || {
    echo "fresh root: scripts/test.sh FAILED in the $suite root"
    status=1
}
[ "$status" = 0 ] || exit 1
echo "fresh root: OK ($suite: the README's two commands)"
