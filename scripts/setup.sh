#!/bin/sh
# Installs what building, running and testing the driver needs, from Debian's archive.
# Run as root, or through sudo; packages already present are left as they are.
set -eu

PACKAGES="build-essential cmake pkg-config clang libclang-rt-dev
libcups2-dev libcupsimage2-dev libpng-dev libjpeg62-turbo-dev libgtest-dev libgmock-dev googletest
libbenchmark-dev cups cups-daemon cups-client cups-ipp-utils libpappl-dev libpam0g-dev libpam-modules
libavahi-client-dev cups-bsd cups-ppdc cups-filters
cups-filters-core-drivers cups-core-drivers ghostscript poppler-utils python3 clang-format valgrind
zbar-tools zint
debhelper dpkg-dev fakeroot lintian systemd"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    echo "setup: installing$missing"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
