#!/usr/bin/env bash
# One-label jobs back to back: the printer application against LPrint (Debian's
# lprint, its 2-inch 203-dpi direct-thermal ZPL driver), each printing to a TCP
# sink on 127.0.0.1 of its own:
#
#   bench/job_rate.sh
#
# One ipptool sends $VEXO_BENCH_JOBS (100) Print-Jobs of the black-and-white
# sample label (samples/label.pdf as 8-bit grey PWG raster), timed from its
# start to the last byte of the last label at the sink (bench/job_burst.cpp),
# the two servers in turn for $VEXO_BENCH_ROUNDS rounds (7): the median, least
# and most milliseconds, the server's CPU time per job (user + system) and the
# median's ratio to LPrint's. VEXO_BENCH_TRACE=1 then traces one more burst to
# each server: its system calls by count and time (strace -c -f -w), and with
# perf installed where the application's CPU goes (perf record, by symbol).
#
# As root it runs in a network namespace of its own (LPrint 1.1 listens on
# every address) and installs lprint when it is missing; LPrint is left out
# when not root. It builds the project (Release) in build-bench beside this
# folder, or in $VEXO_BENCH_BUILD. It reports and never judges.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="${VEXO_BENCH_BUILD:-$repo/build-bench}"
rounds="${VEXO_BENCH_ROUNDS:-7}"
jobs="${VEXO_BENCH_JOBS:-100}"

. "$here/app_server.sh"
with_lprint_alone "$0" "$@"

echo "== building in $build (Release)"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEXO_BENCH=ON -DVEXO_SANITIZE=OFF \
    -DVEXO_FUZZ=OFF >/dev/null
cmake --build "$build" --target vexo-printer-app vexo_job_burst -j 2 >/dev/null

tmp="$(mktemp -d "${TMPDIR:-/tmp}/vexo-job-rate.XXXXXX")"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

render_pwg "$repo/samples/label.pdf" "$tmp/one.pwg"
burst="$build/bench/vexo_job_burst"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

vexo_port=$(free_port) vexo_sink=$(free_port)
start_server vexo "$build/src/printer_app/vexo-printer-app" vexo_jw47 "$vexo_port" \
    "socket://127.0.0.1:$vexo_sink" -o state-directory="$tmp/vexo/state"
servers="vexo"
if command -v lprint >/dev/null && [ -n "${VEXO_BENCH_NETNS:-}" ]; then
    lprint_port=$(free_port) lprint_sink=$(free_port)
    start_server lprint "$(command -v lprint)" zpl_2inch-203dpi-dt "$lprint_port" \
        "socket://127.0.0.1:$lprint_sink" -o spool-directory="$tmp/lprint/spool"
    servers="vexo lprint"
else
    echo "(no lprint, or not root for its own network: the application alone)"
fi

# The bytes one job sends, for the burst to know its last.
for server in $servers; do
    eval "port=\$${server}_port sink=\$${server}_sink"
    eval "${server}_bytes=$("$burst" "$port" p "$sink" "$tmp/one.pwg" 1)"
done

for round in $(seq "$rounds"); do
    for server in $servers; do
        eval "port=\$${server}_port sink=\$${server}_sink bytes=\$${server}_bytes pid=\$${server}_pid"
        before=$(cpu_ticks "$pid")
        ms=$("$burst" "$port" p "$sink" "$tmp/one.pwg" "$jobs" "$bytes") || ms=-1
        after=$(cpu_ticks "$pid")
        echo "$ms $(((after - before) * 1000 / $(getconf CLK_TCK)))" >>"$tmp/$server.times"
    done
done

echo "== $jobs one-label PWG jobs back to back, ipptool's start to the last label's last byte, $rounds rounds"
printf '  %-8s %10s %10s %10s %16s %10s\n' server "median ms" "least" "most" "server CPU ms/job" "/ LPrint"
anchor=""
[ -f "$tmp/lprint.times" ] && anchor=$(cut -d' ' -f1 "$tmp/lprint.times" | median)
for server in $servers; do
    times="$tmp/$server.times"
    ms=$(cut -d' ' -f1 "$times" | median)
    ratio=-
    [ -n "$anchor" ] && ratio=$(awk -v a="$ms" -v b="$anchor" 'BEGIN {printf "%.2f", a / b}')
    printf '  %-8s %10s %10s %10s %16s %10s\n' "$server" "$ms" "$(cut -d' ' -f1 "$times" | sort -n | head -1)" \
        "$(cut -d' ' -f1 "$times" | sort -n | tail -1)" \
        "$(cut -d' ' -f2 "$times" | median | awk -v n="$jobs" '{printf "%.2f", $1 / n}')" "$ratio"
done

[ "${VEXO_BENCH_TRACE:-0}" = 1 ] || exit 0
for server in $servers; do
    eval "port=\$${server}_port sink=\$${server}_sink bytes=\$${server}_bytes pid=\$${server}_pid"
    echo "== $server: system calls of one burst (strace -c -f -w)"
    strace -q -c -f -w -p "$pid" -o "$tmp/$server.strace" &
    tracer=$!
    sleep 1
    "$burst" "$port" p "$sink" "$tmp/one.pwg" "$jobs" "$bytes" >/dev/null || true
    kill -INT "$tracer"
    wait "$tracer" || true
    head -25 "$tmp/$server.strace" || true
    command -v perf >/dev/null || continue
    echo "== $server: CPU of one burst by symbol (perf record)"
    perf record -q -F 4999 -p "$pid" -o "$tmp/$server.perf" &
    tracer=$!
    sleep 1
    "$burst" "$port" p "$sink" "$tmp/one.pwg" "$jobs" "$bytes" >/dev/null || true
    kill -INT "$tracer"
    wait "$tracer" || true
    perf report -q -i "$tmp/$server.perf" --sort dso,symbol 2>/dev/null | head -30 || true
done
