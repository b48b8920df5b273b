#!/bin/bash
# Takes the README's picture of the printer application's web interface: starts
# the built application on a free port of 127.0.0.1 with a state directory and a
# file: device of its own, adds the JW47, photographs its printing defaults page
# in headless Chromium (Debian's chromium package) and stops the application by
# its process id.
#   scripts/app-screenshot.sh [BUILD_DIR] [OUT_PNG]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs/printer-app.png}
app=$(pwd)/$build/src/printer_app/vexo-printer-app
[ -x "$app" ] || { echo "build $app first" >&2; exit 1; }
command -v chromium >/dev/null || { echo "install chromium first" >&2; exit 1; }

work=$(mktemp -d /tmp/vexo-screenshot-XXXXXX)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    rm -f "/run/vexo-screenshot-$$.sock" "${TMPDIR:-/tmp}/vexo-screenshot-$$$(id -u).sock"
    rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# papplMainloop names its domain socket after the program: a name of our own.
ln -s "$app" "$work/vexo-screenshot-$$"
mkdir "$work/device"
"$work/vexo-screenshot-$$" server -o listen-hostname=127.0.0.1 -o server-port="$port" \
    -o state-directory="$work/state" >"$work/console.txt" 2>&1 &
pid=$!
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done
"$work/vexo-screenshot-$$" add -d jw47 -v "file://$work/device" -m vexo_jw47

sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
mkdir "$work/profile"
chromium --headless --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$work/profile" "${sandbox[@]}" \
    --hide-scrollbars --window-size=900,820 --screenshot="$work/shot.png" \
    "http://127.0.0.1:$port/jw47/printing" >/dev/null 2>&1
mkdir -p "$(dirname "$out")"
cp "$work/shot.png" "$out"
echo "wrote $out ($(stat -c %s "$out") bytes)"
