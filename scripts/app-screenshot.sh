#!/bin/bash
# Takes the README's picture of the printer application's web interface: starts
# the built application on a free port of 127.0.0.1 with a state directory and a
# device directory of its own, adds the JW47 printing into it, logs in as root
# through a PAM service of its own (a password made for this run) and
# photographs the printer's printing defaults page in headless Chromium
# (Debian's chromium package), then stops the application by its process id.
# Runs as root: the PAM service is a file of /etc/pam.d.
#   scripts/app-screenshot.sh [BUILD_DIR] [OUT_PNG]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs/printer-app.png}
app=$(pwd)/$build/src/printer_app/vexo-printer-app
[ -x "$app" ] || { echo "build $app first" >&2; exit 1; }
command -v chromium >/dev/null || { echo "install chromium first" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "run as root: the login needs a PAM service in /etc/pam.d" >&2; exit 1; }

work=$(mktemp -d /tmp/vexo-screenshot-XXXXXX)
service=vexo-screenshot-$$
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    rm -f "/etc/pam.d/$service" "/run/vexo-screenshot-$$.sock"
    rm -rf "$work"
}
trap cleanup EXIT

# The login: root with a password of this run, checked by pam_exec; only root
# reads it (the server, as root, runs the check).
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
cat >"$work/check-password" <<CHECK
#!/bin/sh
# pam_exec hands the password over on standard input, ended by a NUL.
[ "\$(tr -d '\\000')" = "$password" ]
CHECK
chmod 700 "$work/check-password"
printf 'auth required pam_exec.so expose_authtok quiet %s\naccount required pam_permit.so\n' \
    "$work/check-password" >"/etc/pam.d/$service"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# papplMainloop names its domain socket after the program: a name of our own.
ln -s "$app" "$work/vexo-screenshot-$$"
mkdir "$work/device"
"$work/vexo-screenshot-$$" server -o listen-hostname=127.0.0.1 -o server-port="$port" \
    -o state-directory="$work/state" -o device-directory="$work/device" \
    -o auth-service="$service" >"$work/console.txt" 2>&1 &
pid=$!
# The command line starts no server: it adds the printer once the server answers.
added=false
for _ in $(seq 100); do
    if "$work/vexo-screenshot-$$" add -d jw47 -v "directory://$work/device" -m vexo_jw47 \
        2>"$work/add.txt"; then
        added=true
        break
    fi
    sleep 0.1
done
$added || { cat "$work/add.txt" "$work/console.txt" >&2; exit 1; }

mkdir "$work/profile"
chromium --headless --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$work/profile" --no-sandbox \
    --hide-scrollbars --window-size=1200,820 --screenshot="$work/shot.png" \
    "http://root:$password@127.0.0.1:$port/jw47/printing" >/dev/null 2>&1
mkdir -p "$(dirname "$out")"
cp "$work/shot.png" "$out"
echo "wrote $out ($(stat -c %s "$out") bytes)"
