#!/bin/bash
# Runs the printer application on PAPPL 1.3.1 rebuilt from Debian's source:
# linked as Debian links it, it starts; linked with -Wl,-Bsymbolic-functions
# (the library then calls its own functions inside itself, and the
# application's mends of them would never run), it refuses to run, naming the
# library and what is wrong. It also starts on the machine's own libpappl.
#
#   tests/release/rebuilt-pappl.sh APP
#
# APP is the built program (build/src/printer_app/vexo-printer-app). Debian's
# source comes from Debian's archive through a source list of the script's own
# (the machine's release, its updates and security, and Debian 13), so the
# machine's apt configuration is left as it is; the source of the machine's
# libpappl is taken when the archive has it whole, else another Debian 1.3.1.
# The libraries are kept in /var/cache/vexo-pappl/VERSION (VEXO_PAPPL_CACHE
# for another directory), so a second run builds nothing. Without a way to
# Debian's archive it says so and is skipped (exit 0).
set -euo pipefail

app=$(readlink -f "${1:?usage: $0 APP}")
cache=${VEXO_PAPPL_CACHE:-/var/cache/vexo-pappl}
mirror=http://deb.debian.org/debian
security=http://deb.debian.org/debian-security
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
jobs=${VEXO_JOBS:-4}

fail() {
    echo "rebuilt PAPPL: FAILED: $*" >&2
    exit 1
}
[ -x "$app" ] || fail "no program $app (build it first)"
for tool in dpkg-source dpkg-buildflags python3; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
mkdir -p "$cache" || fail "cannot make $cache (run as root, or set VEXO_PAPPL_CACHE)"
work=$(mktemp -d /tmp/vexo-rebuilt-pappl-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The libpappl the program runs on here, and the Debian source it was built from.
system_pappl=$(ldd "$app" | awk '$1 == "libpappl.so.1" { print $3 }')
[ -n "$system_pappl" ] || fail "$app is not linked with libpappl.so.1"
system_pappl=$(readlink -f "$system_pappl")
package=$(dpkg -S "$system_pappl" | cut -d: -f1)
installed=$(dpkg-query -W -f='${source:Version}' "$package")

# apt with a source list and lists of its own, below the cache.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
apt_dir=$cache/apt-$codename
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
{
    for suite in "$codename" "$codename-updates"; do
        echo "deb-src [signed-by=$keyring] $mirror $suite main"
    done
    echo "deb-src [signed-by=$keyring] $security $codename-security main"
    [ "$codename" = trixie ] || echo "deb-src [signed-by=$keyring] $mirror trixie main"
} >"$apt_dir/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
    -o APT::Sandbox::User=root)

# The PAPPL 1.3.1 sources the archive lists, the machine's own first; none
# when the archive cannot be reached.
source_versions() {
    apt-get "${apt_options[@]}" update -qq >"$work/update.log" 2>&1 || true
    apt-cache "${apt_options[@]}" showsrc pappl 2>/dev/null |
        awk '/^Version: 1\.3\.1-/ { print $2 }' >"$work/listed" || true
    if [ ! -s "$work/listed" ]; then
        cat "$work/update.log" >&2
        if grep -qE "Could not resolve|Could not connect|Failed to fetch|Temporary failure|Unable to connect|Connection (failed|timed out|refused)|Network is unreachable" \
            "$work/update.log"; then
            return 0
        fi
        fail "Debian's source lists ($apt_dir/sources.list) name no PAPPL 1.3.1"
    fi
    { echo "$installed"; cat "$work/listed"; } | awk '!seen[$0]++'
}

# Builds libpappl.so.1 of the source version given twice into its cache
# directory: linked with Debian's flags (debian/) and with
# -Wl,-Bsymbolic-functions added (symbolic/). False when the archive does not
# serve that source whole.
build() {
    local version=$1 target=$cache/$1 tree
    rm -rf "$work/source"
    mkdir "$work/source"
    if ! (cd "$work/source" && apt-get "${apt_options[@]}" source -qq "pappl=$version") \
        >"$work/source.log" 2>&1; then
        echo "rebuilt PAPPL: Debian's source pappl $version cannot be fetched whole:" >&2
        grep -E "^(E|W):" "$work/source.log" >&2 || true
        return 1
    fi
    tree=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name 'pappl-*')
    echo "rebuilt PAPPL: building Debian's pappl $version (once; kept in $target)"
    (
        cd "$tree"
        # Debian's flags (debian/rules: hardening=+all, LDFLAGS in DSOFLAGS).
        export DEB_BUILD_MAINT_OPTIONS=hardening=+all
        eval "$(dpkg-buildflags --export=sh)"
        ./configure --with-dsoflags="$LDFLAGS" >configure.log 2>&1 ||
            { tail -n 20 configure.log; exit 1; }
        make -C pappl -j"$jobs" libpappl.so.1 >make.log 2>&1 || { tail -n 30 make.log; exit 1; }
        mkdir -p "$target.new/debian" "$target.new/symbolic"
        cp pappl/libpappl.so.1 "$target.new/debian/"
        # The same objects linked again, bound inside the library.
        dsoflags=$(sed -n 's/^DSOFLAGS[[:space:]]*=[[:space:]]*//p' Makedefs)
        rm pappl/libpappl.so.1
        make -C pappl libpappl.so.1 DSOFLAGS="$dsoflags -Wl,-Bsymbolic-functions" >>make.log 2>&1 ||
            { tail -n 30 make.log; exit 1; }
        cp pappl/libpappl.so.1 "$target.new/symbolic/"
    ) || fail "building pappl $version"
    rm -rf "$target"
    mv "$target.new" "$target"
}

# The cached build of a source version, or a new one.
version=""
for built in "$cache/$installed" "$cache"/1.3.1-*; do
    case $built in *.new) continue ;; esac  # a build cut short
    if [ -f "$built/symbolic/libpappl.so.1" ] && [ -f "$built/debian/libpappl.so.1" ]; then
        version=${built##*/}
        break
    fi
done
if [ -z "$version" ]; then
    versions=$(source_versions)
    if [ -z "$versions" ]; then
        echo "rebuilt PAPPL: skipped: Debian's archive ($mirror) cannot be reached"
        exit 0
    fi
    for candidate in $versions; do
        if build "$candidate"; then
            version=$candidate
            break
        fi
    done
    [ -n "$version" ] || fail "no PAPPL 1.3.1 source of Debian's could be fetched whole"
fi
echo "rebuilt PAPPL: Debian's pappl $version (the machine's libpappl is $package $installed)"

# Runs the program as a server on a free port of 127.0.0.1 with LD_LIBRARY_PATH
# (empty: the machine's own libraries) until it listens or ends: "listening"
# with the libpappl it mapped, or "ended STATUS", its console in $work/console.
run_server() {
    local library_path=$1 port pid state
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    state=$(mktemp -d "$work/state-XXXXXX")
    # The command socket is named after the program: a name of this run's own.
    ln -sf "$app" "$work/vexo-printer-app-rebuilt-pappl-$$"
    LD_LIBRARY_PATH=$library_path "$work/vexo-printer-app-rebuilt-pappl-$$" server \
        -o listen-hostname=127.0.0.1 -o "server-port=$port" -o "state-directory=$state" \
        -o "device-directory=$state" >"$work/console" 2>&1 &
    pid=$!
    for _ in $(seq 600); do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid" && echo "ended 0" || echo "ended $?"
            return
        fi
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "listening $(awk '$6 ~ /\/libpappl\.so\.1$/ { print $6; exit }' "/proc/$pid/maps")"
            kill "$pid"
            wait "$pid" || true
            return
        fi
        sleep 0.1
    done
    kill "$pid"
    wait "$pid" || true
    echo "neither listening nor ended within 60 s"
}

failed=0
# Expects the program to listen on the libpappl at path.
expect_start() {
    local what=$1 library_path=$2 library=$3 result
    result=$(run_server "$library_path")
    if [ "$result" = "listening $library" ]; then
        echo "rebuilt PAPPL: ok: it starts on $what ($library)"
    else
        echo "rebuilt PAPPL: FAILED: it does not start on $what ($library): $result" >&2
        cat "$work/console" >&2
        failed=1
    fi
}

expect_start "the machine's own libpappl" "" "$system_pappl"
expect_start "Debian's source, linked as Debian links it" "$cache/$version/debian" \
    "$cache/$version/debian/libpappl.so.1"

symbolic=$cache/$version/symbolic/libpappl.so.1
result=$(run_server "$cache/$version/symbolic")
refusal="vexo-printer-app-rebuilt-pappl-$$: refusing to run: $symbolic calls "
if [ "$result" = "ended 1" ] && grep -qF "$refusal" "$work/console" &&
    grep -qF " inside itself, not through its dynamic symbols" "$work/console"; then
    echo "rebuilt PAPPL: ok: linked with -Wl,-Bsymbolic-functions it is refused:"
    cat "$work/console"
else
    echo "rebuilt PAPPL: FAILED: linked with -Wl,-Bsymbolic-functions it is not refused: $result" >&2
    cat "$work/console" >&2
    failed=1
fi
exit "$failed"
