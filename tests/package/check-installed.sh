#!/bin/bash
# The installed packages printer-driver-vexo and vexo-printer-app, as a user
# finds them: the filter's and the PPD's files, the manual pages, the printer
# application with its unit, PAM service and administrators, the InstalledPackage
# tests (a private cupsd on 127.0.0.1 with the system's ServerBin and DataDir),
# and the README's first print and troubleshooting commands as they stand,
# against a private cupsd whose "usb" back end writes what the printer would
# receive to a file. With --uninstall it then runs the README's uninstall
# commands too (the queue is removed from that cupsd, the packages purged).
# The printer application that it starts, and its commands, run under a name of
# the test's own, so that they never reach the package's service, should one
# run: a listener where the service's command socket is must hear nothing.
#
#   tests/package/check-installed.sh BUILD_DIR [--uninstall]
#
# BUILD_DIR is a configured and built tree with the tests (vexo_cups_tests).
# tests/package/test-package.sh runs it after installing the packages it built;
# debian/tests/installed (autopkgtest) against the packages installed there.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR [--uninstall]}" && pwd)
uninstall=${2:-}
cups_tests=$build/tests/cups/vexo_cups_tests
# shellcheck source=readme-blocks.sh
. "$here/readme-blocks.sh"
# shellcheck source=../support/private_cupsd.sh
. "$root/tests/support/private_cupsd.sh"

fail() {
    echo "package: FAILED: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || fail "run as root: cupsd runs its filters as lp"
[ -x "$cups_tests" ] || fail "$cups_tests is missing: build $build first"
for package in printer-driver-vexo vexo-printer-app; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
        fail "$package is not installed"
done

work=$(mktemp -d /tmp/vexo-installed-XXXXXX)
cupsd_pid=""
listener_pid=""
cleanup() {
    if [ -n "$cupsd_pid" ]; then
        kill "$cupsd_pid" 2>/dev/null || true
        wait "$cupsd_pid" 2>/dev/null || true
    fi
    restore_service_socket
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The installed unit: the sandbox, the fixed port, no device directory, and
# systemd-analyze's exposure of it.
check_unit() {
    local unit setting exec_start exposure
    # Where the package put it: /lib/systemd/system on Debian 12, /usr/lib/... on 13.
    unit=$(dpkg -L vexo-printer-app | grep -m 1 '/systemd/system/vexo-printer-app\.service$' || true)
    [ -n "$unit" ] && [ -f "$unit" ] || fail "the systemd unit is not installed"
    for setting in ProtectSystem=strict ProtectHome=yes PrivateTmp=yes NoNewPrivileges=yes \
        StateDirectory=vexo-printer-app StateDirectoryMode=0700 \
        RuntimeDirectory=vexo-printer-app RuntimeDirectoryMode=0750 UMask=0077 \
        'CapabilityBoundingSet=CAP_CHOWN CAP_AUDIT_WRITE CAP_SETUID CAP_SETGID CAP_KILL' DevicePolicy=closed \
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
    case " $exec_start " in
    *" -o render-ahead=yes "*) ;;
    *) fail "the unit's server starts no PDF renderer ahead of its jobs: $exec_start" ;;
    esac
    if command -v systemd-analyze >/dev/null; then
        exposure=$(systemd-analyze security --offline=yes "$unit" 2>&1 |
            sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
        echo "package: systemd-analyze security: exposure $exposure"
        awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 3.0) }' ||
            fail "systemd-analyze security: exposure ${exposure:-unknown}, above 3.0"
    fi
}

# The service's command socket. The test's own server and commands run under a
# name of their own, so they never reach the package's service (the program
# names its socket after the name it is run by): a listener of the test's own
# stands where the service's socket would be, and must be sent nothing. Where a
# server answers there, it is left alone and there is no listener; anything
# else found there is put back afterwards.
service_socket=/run/vexo-printer-app.sock
own_name=vexo-printer-app-check-$$
own_program=$work/bin/$own_name
service_moved=""
start_service_listener() {
    if [ -e "$service_socket" ] || [ -L "$service_socket" ]; then
        if python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])' \
            "$service_socket" 2>/dev/null; then
            echo "package: a server answers at $service_socket; it is left alone (no listener there)"
            return 0
        fi
        service_moved=$work/service-socket-found
        mv "$service_socket" "$service_moved"
    fi
    # It hears what is sent to the service: the command line by the package's name.
    listen_at_service_socket "$work/service-heard.log"
    vexo-printer-app printers >/dev/null 2>&1 || true
    for _ in $(seq 100); do
        [ -s "$work/service-heard.log" ] && break
        sleep 0.1
    done
    end_listener
    [ -s "$work/service-heard.log" ] ||
        fail "the listener at $service_socket heard nothing of vexo-printer-app printers"
    listen_at_service_socket "$work/service-listener.log"
}
# A listener at the service's socket that logs each connection and what it sent.
listen_at_service_socket() {
    python3 -c '
import socket, sys
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen(16)
while True:
    client, _ = server.accept()
    client.settimeout(5)
    try:
        data = client.recv(4096)
    except OSError:
        data = b""
    with open(sys.argv[2], "a") as log:
        log.write("a connection sent %r\n" % data[:200])
    client.close()
' "$service_socket" "$1" 2>"$work/service-listener.err" &
    listener_pid=$!
    for _ in $(seq 100); do
        [ -S "$service_socket" ] && return 0
        sleep 0.1
    done
    fail "no listener at $service_socket: $(cat "$work/service-listener.err")"
}
end_listener() {
    kill "$listener_pid" 2>/dev/null || true
    wait "$listener_pid" 2>/dev/null || true
    listener_pid=""
    rm -f "$service_socket"
}
# Ends the listener and puts back what was found at the service's socket.
restore_service_socket() {
    [ -z "$listener_pid" ] || end_listener
    if [ -n "$service_moved" ]; then
        mv "$service_moved" "$service_socket"
        service_moved=""
    fi
}

# The installed server, started by hand as root on a free port with the test's
# own state and name: root's command line reaches it, nobody's is refused.
check_installed_server() {
    local port pid printers refused
    port=$(free_port)
    "$own_program" server -o listen-hostname=127.0.0.1 -o server-port="$port" \
        -o state-directory="$work/server-state" -o log-file="$work/server.log" >"$work/server.out" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
        "$own_program" printers >/dev/null 2>&1 && break
        sleep 0.1
    done
    printers=$("$own_program" printers 2>&1) || {
        kill "$pid"
        fail "root's command line does not reach the installed server: $printers $(cat "$work/server.out")"
    }
    [ -S "/run/$own_name/socket" ] || {
        kill "$pid"
        fail "the installed server has no command socket of its own name: $(ls -l /run)"
    }
    if refused=$(setpriv --reuid=nobody --regid=nogroup --init-groups "$own_program" printers 2>&1); then
        kill "$pid"
        fail "nobody's command line reaches the installed server's socket"
    fi
    case "$refused" in
    *"only root and the administrators' group"*) ;;
    *) kill "$pid"; fail "nobody's command line: $refused" ;;
    esac
    "$own_program" shutdown >/dev/null || { kill "$pid"; fail "vexo-printer-app shutdown"; }
    # PAPPL 1.3.1 notices a shutdown at its next 30-second wake-up; a signal
    # wakes it at once.
    kill -TERM "$pid"
    wait "$pid" || fail "the installed server ended with $?: $(cat "$work/server.out")"
}

# A private cupsd on 127.0.0.1 with the system's filters, drivers and data, and
# one back end of its own: "usb", which finds a JW47 and writes its jobs to
# $work/usb.out; of the system's back ends only ipp. The README's commands
# reach it through CUPS_SERVER.
start_cupsd() {
    local dir=$work/cupsd sub
    mkdir -p "$dir/serverbin/backend"
    chmod 0755 "$work" "$dir" "$dir/serverbin" "$dir/serverbin/backend"
    for sub in /usr/lib/cups/*; do
        [ "$(basename "$sub")" = backend ] || ln -s "$sub" "$dir/serverbin/"
    done
    # Mode 0700: cupsd runs it as root, as Debian's own usb back end.
    cat >"$dir/serverbin/backend/usb" <<BACKEND
#!/bin/sh
if [ \$# -eq 0 ]; then
    echo 'direct usb://Vexo/JW47 "Vexo JW47" "Vexo JW47 (USB)" "MFG:Vexo;MDL:JW47;CMD:VXL;" ""'
    exit 0
fi
if [ \$# -ge 6 ]; then cat "\$6"; else cat; fi >>"$work/usb.out"
BACKEND
    chmod 0700 "$dir/serverbin/backend/usb"
    # CUPS's own ipp back end, for the README's driverless queue to the printer
    # application.
    ln -s /usr/lib/cups/backend/ipp "$dir/serverbin/backend/ipp"
    start_private_cupsd "$dir" "$dir/serverbin" debug
    export CUPS_SERVER=127.0.0.1:$cupsd_port
    wait_private_cupsd "$dir" || fail "the private cupsd did not start"
}

# Waits until queue jw47 has no job left; its jobs' end in the error log.
wait_for_jobs() {
    for _ in $(seq 600); do
        [ -z "$(lpstat -o jw47 2>/dev/null)" ] && return 0
        sleep 0.1
    done
    fail "the job did not end: $(tail -n 40 "$work/cupsd/log/error_log")"
}

# The README's first print reached the printer: the labels that the "usb"
# device got are, dot for dot, those cupsfilter makes of the sample with the
# installed driver.
check_first_print() {
    [ -s "$work/usb.out" ] || fail "the README's first print sent nothing to the printer"
    cupsfilter -e -p /usr/share/ppd/vexo/vexojw47.ppd -m printer/jw47 -o media=w136h85 \
        "$root/samples/label.pdf" >"$work/expected.vexo" 2>"$work/cupsfilter.log" ||
        fail "cupsfilter: $(tail -n 20 "$work/cupsfilter.log")"
    mkdir "$work/printed" "$work/expected"
    vexo-preview -o "$work/printed/label" "$work/usb.out" >"$work/printed.txt" ||
        fail "the printed stream does not decode: $(cat "$work/printed.txt")"
    vexo-preview -o "$work/expected/label" "$work/expected.vexo" >"$work/expected.txt" ||
        fail "cupsfilter's stream does not decode"
    [ "$(ls "$work/printed")" = label-1.png ] ||
        fail "the first print is not one label: $(ls "$work/printed")"
    cmp -s "$work/printed/label-1.png" "$work/expected/label-1.png" ||
        fail "the printed label differs from the sample's label"
    # The summary lines, but for the picture's file name.
    cmp -s <(sed 's/ -> .*//' "$work/printed.txt") <(sed 's/ -> .*//' "$work/expected.txt") ||
        fail "the printed label's settings differ: $(cat "$work/printed.txt" "$work/expected.txt")"
}

# The README's printer application commands, in its order: the server from
# the build tree (in the background here; a terminal keeps it in the
# foreground) under the program's own name, port 8000 and state, the two
# printers added, and printing to them through the private cupsd and through
# the application. No JW47 is on USB here: the jobs end as the README says of
# a printer that cannot be reached. Its printers stay in the state of
# /var/lib/vexo-printer-app, which the purge removes: so the commands run only
# with --uninstall, and where there is a build tree; they are refused where a
# server of that name runs or port 8000 is taken, as they would reach them.
check_readme_app() {
    local out=$work/readme-app
    if [ "$uninstall" != --uninstall ] || [ ! -x "$root/build/src/printer_app/vexo-printer-app" ]; then
        echo "installed: the README's printer application commands are left out: they" \
            "need $root/build and --uninstall, whose purge removes the printers they add"
        return 0
    fi
    [ ! -e /run/vexo-printer-app.sock ] ||
        fail "a vexo-printer-app server runs here (/run/vexo-printer-app.sock); the README's commands would change it"
    if python3 -c 'import socket; socket.create_connection(("127.0.0.1", 8000), 1)' 2>/dev/null; then
        fail "port 8000 is taken; the README's printer application commands need it"
    fi
    cd "$root"
    start_readme_block app-server "$out.server"
    cd - >/dev/null
    local pid=$readme_pid
    for _ in $(seq 100); do
        vexo-printer-app status >/dev/null 2>&1 && break
        sleep 0.1
    done
    local status=0
    {
        (cd "$root" && run_readme_block app-add) && (cd "$root" && run_readme_block app-print)
    } >"$out.log" 2>&1 || status=$?
    local printers jobs
    printers=$(vexo-printer-app printers 2>&1) || true
    kill -TERM -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ "$status" = 0 ] || fail "the README's printer application commands: $(cat "$out.log" "$out.server")"
    cat "$out.log"
    [ "$printers" = "$(printf 'jw47\njw47net')" ] ||
        fail "the README's printers are not the application's: $printers"
    # submit says each job: PRINTER-ID with -d, the bare ID with -u.
    jobs=$(grep -cE '^(jw47-)?[0-9]+$' "$out.log") || true
    [ "$jobs" = 2 ] || fail "the application did not take the README's two jobs: $(cat "$out.log")"
}

echo "== installed: files"
[ "$(stat -c '%U:%G %a' /usr/lib/cups/filter/rastertovexo)" = "root:root 755" ] ||
    fail "installed filter: $(stat -c '%U:%G %a' /usr/lib/cups/filter/rastertovexo)"
# With the filter in place, cupstestppd checks the whole PPD, translations included.
cupstestppd -W constraints -W defaults -W profiles -W translations \
    /usr/share/ppd/vexo/vexojw47.ppd >"$work/cupstestppd.log" || {
    cat "$work/cupstestppd.log"
    fail "cupstestppd on the installed PPD"
}
if command -v man >/dev/null; then
    { man -w vexo-preview && man -w 8 rastertovexo && man -w 8 vexo-printer-app; } >/dev/null ||
        fail "man pages not found"
fi
vexo-preview --help >/dev/null || fail "vexo-preview --help"
for doc in /usr/share/doc/printer-driver-vexo/README.md.gz /usr/share/doc/vexo-printer-app/README.md.gz; do
    [ -f "$doc" ] || fail "$doc is missing"
done

echo "== installed: the printer application"
# The installed program under the test's own name; nobody may run it there.
mkdir "$work/bin"
chmod 0755 "$work" "$work/bin"
ln -s "$(command -v vexo-printer-app)" "$own_program"
start_service_listener
# Its state goes to the test's own directory, not to /var/lib.
drivers=$("$own_program" drivers -o state-directory="$work/app-state" 2>&1) ||
    fail "vexo-printer-app drivers: $drivers"
echo "$drivers" | grep -qx 'vexo_jw47 "Vexo JW47" "MFG:Vexo;MDL:JW47;CMD:VXL;"' ||
    fail "vexo-printer-app drivers: $drivers"
check_unit
getent group lpadmin >/dev/null || fail "the package did not make group lpadmin"
# The PDF renderer's user: a system user of its own, with no home and no login.
render_user=$(getent passwd vexo-render) || fail "the package did not make user vexo-render"
case "$render_user" in
vexo-render:*:/nonexistent:/usr/sbin/nologin) ;;
*) fail "user vexo-render is not a system user without a home: $render_user" ;;
esac
grep -qx '@include common-auth' /etc/pam.d/vexo-printer-app ||
    fail "the PAM service does not check passwords: $(cat /etc/pam.d/vexo-printer-app)"
check_installed_server
restore_service_socket
if [ -s "$work/service-listener.log" ]; then
    fail "the test reached the service's socket $service_socket: $(cat "$work/service-listener.log")"
fi

echo "== installed: in CUPS"
"$cups_tests" --gtest_filter='InstalledPackage.*' --gtest_brief=1 || fail "InstalledPackage tests"

echo "== installed: the README's first print"
start_cupsd
(cd "$root" && run_readme_block first-print) || fail "the README's first-print commands"
wait_for_jobs
check_first_print
(cd "$root" && run_readme_block troubleshooting) >"$work/troubleshooting.out" 2>&1 || {
    cat "$work/troubleshooting.out"
    fail "the README's troubleshooting commands"
}
grep -q 'usb://Vexo/JW47' "$work/troubleshooting.out" ||
    fail "the README's troubleshooting does not show the printer: $(cat "$work/troubleshooting.out")"

echo "== installed: the README's printer application"
check_readme_app

if [ "$uninstall" = --uninstall ]; then
    echo "== installed: the README's uninstall"
    (cd "$root" && run_readme_block uninstall) || fail "the README's uninstall commands"
    if lpstat -p jw47 >/dev/null 2>&1; then
        fail "queue jw47 is left after the README's uninstall"
    fi
fi
echo "installed: OK"
