#!/bin/bash
# The Debian packages, end to end: builds printer-driver-vexo and its sibling
# vexo-printer-app (the printer application, with its systemd unit) from a copy of the tree
# (dpkg-buildpackage writes next to the source, so the checkout stays clean), checks
# what the .deb holds and what lintian says, installs it with dpkg, runs the
# InstalledPackage tests (a private cupsd on 127.0.0.1 with the system's ServerBin
# and DataDir: lpinfo, the device-ID match, a label printed through the installed
# filter, the PPD update on upgrade) and purges it again. The package is purged on
# failure too, so the machine is left as it was found.
#
#   tests/package/test-package.sh BUILD_DIR
#
# BUILD_DIR is a configured and built tree with the tests (vexo_cups_tests).
# Without dpkg-buildpackage, debhelper, lintian or fakeroot (scripts/setup.sh
# installs them) the test says so and is skipped.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
package=printer-driver-vexo
cups_tests=$build/tests/cups/vexo_cups_tests

fail() {
    echo "package: FAILED: $*" >&2
    exit 1
}

for tool in dpkg-buildpackage dh lintian fakeroot dpkg-deb; do
    if ! command -v "$tool" >/dev/null; then
        echo "package: skipped, $tool is missing (scripts/setup.sh installs it)"
        exit 0
    fi
done
[ -x "$cups_tests" ] || fail "$cups_tests is missing: build $build first"

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo

# The test installs and purges the package: it must not take away what was here.
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
    fail "$package is installed on this machine already; remove it first"
fi
app_package=vexo-printer-app
if dpkg-query -W -f='${Status}' "$app_package" 2>/dev/null | grep -q installed; then
    fail "$app_package is installed on this machine already; remove it first"
fi
for path in /usr/lib/cups/filter/rastertovexo /usr/share/ppd/vexo /usr/bin/vexo-preview \
    /usr/sbin/vexo-printer-app; do
    if [ -e "$path" ]; then
        fail "$path exists (an install from source?); remove it first"
    fi
done

work=$(mktemp -d /tmp/vexo-package-XXXXXX)
installed=no
app_installed=no
cleanup() {
    if [ "$app_installed" = yes ]; then
        echo "package: purging $app_package"
        $SUDO dpkg --purge "$app_package" >/dev/null || echo "package: purge FAILED" >&2
    fi
    if [ "$installed" = yes ]; then
        echo "package: purging $package"
        $SUDO dpkg --purge "$package" >/dev/null || echo "package: purge FAILED" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The installed unit: the sandbox, the fixed port, no device directory, and
# systemd-analyze's exposure of it.
check_unit() {
    local setting exec_start exposure
    for setting in ProtectSystem=strict ProtectHome=yes PrivateTmp=yes NoNewPrivileges=yes \
        StateDirectory=vexo-printer-app StateDirectoryMode=0700 \
        RuntimeDirectory=vexo-printer-app RuntimeDirectoryMode=0750 UMask=0077 \
        'CapabilityBoundingSet=CAP_CHOWN CAP_AUDIT_WRITE' DevicePolicy=closed \
        'DeviceAllow=char-usb_device rw' 'DeviceAllow=char-usbmisc rw'; do
        grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
    done
    exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
    case " $exec_start " in
    *" -o server-port=8000 "*) ;;
    *) fail "the unit's server has no fixed port: $exec_start" ;;
    esac
    case " $exec_start " in
    *" -o listen-hostname=localhost "*) ;;
    *) fail "the unit's server listens beyond the loopback interface: $exec_start" ;;
    esac
    case "$exec_start" in
    *device-directory*) fail "the unit's server offers a device directory: $exec_start" ;;
    esac
    if command -v systemd-analyze >/dev/null; then
        exposure=$(systemd-analyze security --offline=yes "$unit" 2>&1 |
            sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
        echo "package: systemd-analyze security: exposure $exposure"
        awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 3.0) }' ||
            fail "systemd-analyze security: exposure ${exposure:-unknown}, above 3.0"
    fi
}

# The installed server, started by hand as root on a free port with the test's
# own state: root's command line reaches it, nobody's is refused.
check_installed_server() {
    local port pid printers refused
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    vexo-printer-app server -o listen-hostname=127.0.0.1 -o server-port="$port" \
        -o state-directory="$work/server-state" -o log-file="$work/server.log" >"$work/server.out" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
        vexo-printer-app printers >/dev/null 2>&1 && break
        sleep 0.1
    done
    printers=$(vexo-printer-app printers 2>&1) || {
        kill "$pid"
        fail "root's command line does not reach the installed server: $printers $(cat "$work/server.out")"
    }
    if refused=$(setpriv --reuid=nobody --regid=nogroup --init-groups vexo-printer-app printers 2>&1); then
        kill "$pid"
        fail "nobody's command line reaches the installed server's socket"
    fi
    case "$refused" in
    *"only root and the administrators' group"*) ;;
    *) kill "$pid"; fail "nobody's command line: $refused" ;;
    esac
    vexo-printer-app shutdown >/dev/null || { kill "$pid"; fail "vexo-printer-app shutdown"; }
    # PAPPL 1.3.1 notices a shutdown at its next 30-second wake-up; a signal
    # wakes it at once.
    kill -TERM "$pid"
    wait "$pid" || fail "the installed server ended with $?: $(cat "$work/server.out")"
}

echo "== package: build"
mkdir "$work/src"
tar -C "$root" --exclude=./.git --exclude='./build' --exclude='./build-*' --exclude=./out \
    --exclude='./obj-*' -cf - . | tar -C "$work/src" -xf -
if ! (cd "$work/src" && dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log"
    fail "dpkg-buildpackage"
fi
# The package carries the project's version.
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
project_version=$(sed -n 's/^project(rastertovexo VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ "$version" = "$project_version" ] ||
    fail "debian/changelog has $version, CMakeLists.txt $project_version"
deb=$work/${package}_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb after the build: $(ls "$work")"

echo "== package: contents"
# Every file and directory of a .deb: mode, owner, path; nothing else is in it.
check_contents() {
    local deb=$1 expected=$2 name
    name=$(basename "$deb" .deb)
    dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | sort -k3 >"$work/$name.contents"
    if ! diff -u <(echo "$expected") <(grep -v '^d' "$work/$name.contents"); then
        fail "the files of $name differ from the expected ones (- expected, + in the package)"
    fi
    if grep '^d' "$work/$name.contents" | grep -v '^drwxr-xr-x root/root '; then
        fail "directories of $name not root-owned 0755"
    fi
}
check_contents "$deb" "\
-rwxr-xr-x root/root ./usr/bin/vexo-preview
-rwxr-xr-x root/root ./usr/lib/cups/filter/rastertovexo
-rw-r--r-- root/root ./usr/share/cups/ppd-updaters/$package.ppd-updater
-rw-r--r-- root/root ./usr/share/doc/$package/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/$package/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/$package/copyright
-rw-r--r-- root/root ./usr/share/lintian/overrides/$package
-rw-r--r-- root/root ./usr/share/man/man1/vexo-preview.1.gz
-rw-r--r-- root/root ./usr/share/man/man8/rastertovexo.8.gz
-rw-r--r-- root/root ./usr/share/ppd/vexo/vexojw47.ppd"
# The printer application's sibling package: the server, its systemd unit, the
# PAM service of its administrators' logins, the link to its command socket,
# its manual page.
app_deb=$work/vexo-printer-app_${version}_$(dpkg --print-architecture).deb
[ -f "$app_deb" ] || fail "no $app_deb after the build: $(ls "$work")"
check_contents "$app_deb" "\
-rw-r--r-- root/root ./etc/pam.d/vexo-printer-app
-rw-r--r-- root/root ./lib/systemd/system/vexo-printer-app.service
-rw-r--r-- root/root ./usr/lib/tmpfiles.d/vexo-printer-app.conf
-rwxr-xr-x root/root ./usr/sbin/vexo-printer-app
-rw-r--r-- root/root ./usr/share/doc/vexo-printer-app/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/vexo-printer-app/copyright
-rw-r--r-- root/root ./usr/share/man/man8/vexo-printer-app.8.gz"
case ", $(dpkg-deb -f "$app_deb" Depends)" in
*", libpappl1"*) ;;
*) fail "vexo-printer-app does not depend on libpappl1: $(dpkg-deb -f "$app_deb" Depends)" ;;
esac
# DNS-SD needs avahi-daemon; without it the application runs and says DNS-SD is off.
[ "$(dpkg-deb -f "$app_deb" Recommends)" = "avahi-daemon" ] ||
    fail "vexo-printer-app does not recommend avahi-daemon: $(dpkg-deb -f "$app_deb" Recommends)"
# The printer description, as cupstestppd and cups-driverd will read it.
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/ppd/vexo/vexojw47.ppd >"$work/vexojw47.ppd"
cmp -s "$work/vexojw47.ppd" "$build/driver/ppd/vexojw47.ppd" ||
    fail "the packaged PPD is not the one the build tree compiles"
# Dependencies: the shared libraries and what the filter chain needs.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in cups-daemon cups-filters ghostscript libcups libc6; do
    case ", $depends" in
    *", $needed"*) ;;
    *) fail "Depends lacks $needed: $depends" ;;
    esac
done

echo "== package: lintian"
# Errors and warnings of either package fail the test; info tags are shown. The
# one tag the driver's package overrides (debian/printer-driver-vexo.lintian-overrides) says why.
lintian_status=0
lintian --display-info --fail-on error,warning "$deb" "$app_deb" >"$work/lintian.log" 2>&1 ||
    lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$lintian_status" = 0 ] || fail "lintian (above)"

echo "== package: install"
# From here on the package is purged on the way out, also after a failed dpkg -i
# that left it half installed.
installed=yes
$SUDO dpkg -i "$deb" >"$work/install.log" 2>&1 || {
    cat "$work/install.log"
    fail "dpkg -i"
}
[ "$(stat -c '%U:%G %a' /usr/lib/cups/filter/rastertovexo)" = "root:root 755" ] ||
    fail "installed filter: $(stat -c '%U:%G %a' /usr/lib/cups/filter/rastertovexo)"
# With the filter in place, cupstestppd checks the whole PPD, translations included.
cupstestppd -W constraints -W defaults -W profiles -W translations \
    /usr/share/ppd/vexo/vexojw47.ppd >"$work/cupstestppd.log" || {
    cat "$work/cupstestppd.log"
    fail "cupstestppd on the installed PPD"
}
if command -v man >/dev/null; then
    { man -w vexo-preview && man -w 8 rastertovexo; } >/dev/null || fail "man pages not found"
fi
vexo-preview --help >/dev/null || fail "vexo-preview --help"

echo "== package: the printer application"
# Installed, it runs and offers its one driver; its unit and manual page are in
# place. Where systemd runs, the unit starts it (on the loopback interface only).
app_installed=yes
$SUDO dpkg -i "$app_deb" >"$work/install-app.log" 2>&1 || {
    cat "$work/install-app.log"
    fail "dpkg -i $app_deb"
}
# Its state goes to the test's own directory, not to /var/lib.
drivers=$(vexo-printer-app drivers -o state-directory="$work/app-state" 2>&1) ||
    fail "vexo-printer-app drivers: $drivers"
echo "$drivers" | grep -qx 'vexo_jw47 "Vexo JW47" "MFG:Vexo;MDL:JW47;CMD:VXL;"' ||
    fail "vexo-printer-app drivers: $drivers"
unit=/lib/systemd/system/vexo-printer-app.service
[ -f "$unit" ] || fail "the systemd unit is not installed"
check_unit
getent group lpadmin >/dev/null || fail "the package did not make group lpadmin"
grep -qx '@include common-auth' /etc/pam.d/vexo-printer-app ||
    fail "the PAM service does not check passwords: $(cat /etc/pam.d/vexo-printer-app)"
check_installed_server
if command -v man >/dev/null; then
    man -w 8 vexo-printer-app >/dev/null || fail "vexo-printer-app(8) not found"
fi
$SUDO dpkg --purge "$app_package" >/dev/null || fail "dpkg --purge $app_package"
app_installed=no
for path in /usr/sbin/vexo-printer-app /lib/systemd/system/vexo-printer-app.service \
    /usr/share/doc/$app_package /var/lib/vexo-printer-app; do
    [ ! -e "$path" ] || fail "$path is left after the purge"
done

echo "== package: in CUPS"
$SUDO "$cups_tests" --gtest_filter='InstalledPackage.*' --gtest_brief=1 || fail "InstalledPackage tests"

echo "== package: purge"
$SUDO dpkg --purge "$package" >/dev/null || fail "dpkg --purge"
installed=no
for path in /usr/lib/cups/filter/rastertovexo /usr/share/ppd/vexo /usr/bin/vexo-preview \
    /usr/share/cups/ppd-updaters/$package.ppd-updater /usr/share/doc/$package; do
    [ ! -e "$path" ] || fail "$path is left after the purge"
done
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
    fail "$package is still known to dpkg"
fi
echo "package: OK ($package and $app_package $version built, checked, installed, purged; $package printed through)"
