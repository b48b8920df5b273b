#!/bin/sh
# Installs what building, running and testing the driver needs, from Debian's archive,
# on Debian 12 (bookworm) and Debian 13 (trixie) alike.
# Run as root, or through sudo; packages already present are left as they are.
set -eu

# llvm: llvm-symbolizer of clang's own version, which the fuzzers' leak checker
# needs to name the frames its suppressions match. debootstrap: the test of a
# fresh Debian 13 root (scripts/test.sh). libaudit-dev: Debian 13's pam.pc
# requires audit.pc, which libpam0g-dev does not bring (without it pkg-config
# finds no pam); the package's build dependencies name it on both releases. chromium:
# the web interface's tests load its pages in headless Chromium.
PACKAGES="build-essential cmake pkg-config clang libclang-rt-dev llvm
libcups2-dev libcupsimage2-dev libpng-dev libjpeg62-turbo-dev libgtest-dev libgmock-dev googletest
libbenchmark-dev cups cups-daemon cups-client cups-ipp-utils libpappl-dev libpam0g-dev libaudit-dev
libpam-modules
libavahi-client-dev cups-bsd cups-ppdc cups-filters
cups-filters-core-drivers cups-core-drivers ghostscript poppler-utils python3 clang-format valgrind
zbar-tools zint chromium
debhelper dpkg-dev fakeroot lintian systemd debootstrap"

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
updated=no

# Installs those of the packages named that are not installed yet.
install_missing() {
    missing=""
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
            missing="$missing $p"
        fi
    done
    [ -n "$missing" ] || return 0
    echo "setup: installing$missing"
    if [ "$updated" = no ]; then
        $SUDO apt-get update -qq
        updated=yes
    fi
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
}

# shellcheck disable=SC2086
install_missing $PACKAGES

