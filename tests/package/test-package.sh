#!/bin/bash
# The Debian packages, end to end, as the README has a user make them: builds
# printer-driver-vexo and its sibling vexo-printer-app (the printer application,
# with its systemd unit) with the README's build commands in a copy of the tree
# (dpkg-buildpackage writes to the directory above the source, so the checkout
# stays clean), checks what the .debs hold and what lintian says, installs them
# with the README's install commands, checks the installed packages
# (tests/package/check-installed.sh: the InstalledPackage tests, the README's
# first print and troubleshooting against a private cupsd) and purges them with
# the README's uninstall commands. The packages are purged on failure too, so
# the machine is left as it was found.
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
# shellcheck source=readme-blocks.sh
. "$root/tests/package/readme-blocks.sh"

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

echo "== package: build"
mkdir "$work/src"
tar -C "$root" --exclude=./.git --exclude='./build' --exclude='./build-*' --exclude=./out \
    --exclude='./obj-*' -cf - . | tar -C "$work/src" -xf -
if ! (cd "$work/src" && run_readme_block build) >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log"
    fail "the README's build commands"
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
# its manual page and the README. The unit goes where this release's systemd
# keeps its own units: /lib/systemd/system on Debian 12, /usr/lib/systemd/system
# on Debian 13 (whose lintian refuses the other).
app_deb=$work/vexo-printer-app_${version}_$(dpkg --print-architecture).deb
[ -f "$app_deb" ] || fail "no $app_deb after the build: $(ls "$work")"
system_units=$(dpkg -L systemd | sed -n 's|^\(/.*/systemd/system\)/systemd-journald\.service$|\1|p')
[ -n "$system_units" ] || fail "systemd's own units are not found (dpkg -L systemd)"
check_contents "$app_deb" "\
-rw-r--r-- root/root ./etc/pam.d/vexo-printer-app
-rw-r--r-- root/root .$system_units/vexo-printer-app.service
-rw-r--r-- root/root ./usr/lib/tmpfiles.d/vexo-printer-app.conf
-rwxr-xr-x root/root ./usr/sbin/vexo-printer-app
-rw-r--r-- root/root ./usr/share/doc/vexo-printer-app/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/vexo-printer-app/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/vexo-printer-app/copyright
-rw-r--r-- root/root ./usr/share/man/man8/vexo-printer-app.8.gz"
# The application mends PAPPL 1.3.1 and nothing else: its dependency on the
# library is bounded above (Debian's updates of 1.3.1 are taken, 1.3.2 is not).
app_depends=$(dpkg-deb -f "$app_deb" Depends)
case ", $app_depends," in
*", libpappl1 (<< 1.3.2~) | libpappl1t64 (<< 1.3.2~),"*) ;;
*) fail "vexo-printer-app's PAPPL is not bounded above: $app_depends" ;;
esac
case ", $app_depends," in
*", libpappl1 (>= 1.3.1),"* | *", libpappl1t64 (>= 1.3.1),"*) ;;
*) fail "vexo-printer-app does not depend on libpappl1 (>= 1.3.1): $app_depends" ;;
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
# From here on the packages are purged on the way out, also after an install
# that left them half installed.
installed=yes
app_installed=yes
(cd "$work/src" && run_readme_block install) >"$work/install.log" 2>&1 || {
    cat "$work/install.log"
    fail "the README's install commands"
}

# The installed packages, the README's first print, its uninstall.
$SUDO "$root/tests/package/check-installed.sh" "$build" --uninstall || fail "the installed packages"
installed=no
app_installed=no

echo "== package: purged"
for path in /usr/lib/cups/filter/rastertovexo /usr/share/ppd/vexo /usr/bin/vexo-preview \
    /usr/share/cups/ppd-updaters/$package.ppd-updater /usr/share/doc/$package \
    /usr/sbin/vexo-printer-app "$system_units/vexo-printer-app.service" \
    /usr/share/doc/$app_package /var/lib/vexo-printer-app /etc/pam.d/vexo-printer-app; do
    [ ! -e "$path" ] || fail "$path is left after the purge"
done
for name in "$package" "$app_package"; do
    if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q installed; then
        fail "$name is still known to dpkg"
    fi
done
echo "package: OK ($package and $app_package $version built, checked, installed, printed through, purged, as the README has it)"
