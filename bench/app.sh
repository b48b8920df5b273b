#!/usr/bin/env bash
# The printer application side by side with LPrint (Debian's lprint, its 2-inch
# 203-dpi direct-thermal ZPL driver), each writing its jobs' files in a folder of
# its own under a temporary one, on 127.0.0.1:
#
#   bench/app.sh
#
# 1. One job of 1000 labels, for each of three kinds rendered by Ghostscript's
#    pwgraster device as 8-bit grey (48 x 30 mm at 203 dpi): the black-and-white
#    sample label (samples/label.pdf) and a label with real grey, a shaded disc
#    and a gradient on a light ground (bench/grey-label.ps), each rendered once
#    and repeated; and that grey label numbered near its top, no two alike, so
#    that the dither works on all but the first rows of every page (a page that
#    repeats the last takes its dots). The job is sent by ipptool (Print-Job)
#    and timed from the request to the job's completion (ipptool polls the job
#    every 10 ms): the application in monochrome (its default, the dither) and
#    in bi-level (the threshold), and LPrint, alternating for $VEXO_BENCH_ROUNDS
#    rounds (5). Median wall time, the server's CPU time (user + system) for the
#    job, the bytes its device received, and each command's wall time over
#    LPrint's.
# 2. The application's Get-Printer-Attributes answer and resident memory after 1,
#    100, 1000 and 10,000 requests, then its memory over three batches of 1000
#    one-label jobs, a minute's pause before each further batch
#    (bench/app_traffic.cpp).
# 3. Its resident memory before and after $VEXO_BENCH_CLIENTS (50) clients at once
#    send 60 PNG labels each with ipptool, and 75 s later (PAPPL drops finished jobs a
#    minute after they end, down to the history; the application gives the memory
#    back every 30 s).
# 4. A server with a history: a job of 10 labels (median of 11, Print-Job to its
#    end) on a server of its own when it starts, then after each further 1000
#    one-label jobs sent back to back, to $VEXO_BENCH_HISTORY (10,000), with the
#    server's resident memory (bench/app_traffic.cpp --history).
# 5. The first label: from the client's start to the label's last byte at a TCP
#    sink, each server printing to one of its own: one PNG label straight to the
#    application, 100 one-label PWG jobs back to back to it and to LPrint, and
#    100 PNG labels back to back through a private cupsd's queue with the
#    driver's PPD and its `-m everywhere` queue of the application
#    (bench/first_label.cpp), medians over $VEXO_BENCH_ROUNDS rounds.
#
# LPrint 1.1 listens on every address whatever its listen-hostname: as root the
# whole run is in a network namespace of its own whose only interface is the
# loopback. It installs lprint from Debian's archive when it is missing (as root;
# LPrint is left out otherwise) and builds the project (Release) in build-bench
# beside this folder, or in $VEXO_BENCH_BUILD. VEXO_BENCH_JOBS_ONLY=1 stops after
# part 1. It reports and never judges: the exit status is 0 whatever the figures.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="${VEXO_BENCH_BUILD:-$repo/build-bench}"
rounds="${VEXO_BENCH_ROUNDS:-5}"

. "$here/app_server.sh"
with_lprint_alone "$0" "$@"

echo "== building in $build (Release)"
# The tests' private cupsd serves the first label's benchmark: the tests are configured,
# not built.
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEXO_BENCH=ON -DVEXO_TESTS=ON \
    -DVEXO_SANITIZE=OFF -DVEXO_FUZZ=OFF >/dev/null
cmake --build "$build" --target vexo-printer-app vexo_app_traffic vexo_first_label -j 2 >/dev/null

. "$here/app_server.sh"
bench_folder app

# The jobs: each label's one page, repeated after the stream's sync word, a
# thousand times and ten times.
make_job() {  # source name
    render_pwg "$1" "$tmp/$2-one.pwg"
    python3 - "$tmp/$2-one.pwg" "$tmp/$2-labels.pwg" "$tmp/$2-ten.pwg" <<'EOF'
import sys
one = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(one[:4] + one[4:] * 1000)
open(sys.argv[3], 'wb').write(one[:4] + one[4:] * 10)
EOF
}
make_job "$repo/samples/label.pdf" black-and-white
make_job "$here/grey-label.ps" grey
render_pwg "$here/grey-label.ps" "$tmp/numbered-grey-labels.pwg" -dSerials=1000
cp "$tmp/black-and-white-one.pwg" "$tmp/one.pwg"
cp "$tmp/black-and-white-ten.pwg" "$tmp/ten.pwg"

write_job_test "$tmp/job.test" image/pwg-raster

cpu_ticks() {  # user + system clock ticks of a process
    awk '{print $14 + $15}' "/proc/$1/stat"
}

# Prints "wall_seconds cpu_seconds device_bytes" for one job.
time_job() {  # name port pid colormode label
    local before after start end
    before=$(cpu_ticks "$3")
    start=$(date +%s.%N)
    ipptool -T 120 -d colormode="$4" -f "$tmp/$5-labels.pwg" "ipp://127.0.0.1:$2/ipp/print/p" \
        "$tmp/job.test" >/dev/null || echo "the $1 job failed" >&2
    end=$(date +%s.%N)
    after=$(cpu_ticks "$3")
    local newest
    newest=$(ls -t "$tmp/$1/out" | head -1)
    echo "$start $end $before $after $(getconf CLK_TCK) $(stat -c %s "$tmp/$1/out/$newest")" |
        awk '{printf "%.3f %.3f %d\n", $2 - $1, ($4 - $3) / $5, $6}'
    rm -f "$tmp/$1/out/$newest"
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

app_port=$(free_port)
# The application takes no file: device; its device directory is one.
start_server vexo "$build/src/printer_app/vexo-printer-app" vexo_jw47 "$app_port" \
    "directory://$tmp/vexo/out" -o state-directory="$tmp/vexo/state" \
    -o device-directory="$tmp/vexo/out"
commands="vexo-monochrome vexo-bi-level"
if command -v lprint >/dev/null && [ -n "${VEXO_BENCH_NETNS:-}" ]; then
    lprint_port=$(free_port)
    start_server lprint "$(command -v lprint)" zpl_2inch-203dpi-dt "$lprint_port" \
        "file://$tmp/lprint/out" -o spool-directory="$tmp/lprint/spool"
    commands="$commands lprint"
else
    echo "(no lprint, or not root for its own network: the application alone)"
fi

for label in black-and-white grey numbered-grey; do
    echo "== 1000 $label labels of 48 x 30 mm, 8-bit grey PWG raster ($(stat -c %s "$tmp/$label-labels.pwg") bytes) from ipptool, $rounds rounds"
    for round in $(seq "$rounds"); do
        for command in $commands; do
            case $command in
            vexo-monochrome) time_job vexo "$app_port" "$vexo_pid" monochrome "$label" ;;
            vexo-bi-level) time_job vexo "$app_port" "$vexo_pid" bi-level "$label" ;;
            lprint) time_job lprint "$lprint_port" "$lprint_pid" monochrome "$label" ;;
            esac >>"$tmp/$label-$command.times"
        done
    done
    anchor=""
    [ -f "$tmp/$label-lprint.times" ] && anchor=$(cut -d' ' -f1 "$tmp/$label-lprint.times" | median)
    printf '  %-18s %10s %14s %14s %10s\n' command "wall s" "server CPU s" "device bytes" "/ LPrint"
    for command in $commands; do
        wall=$(cut -d' ' -f1 "$tmp/$label-$command.times" | median)
        ratio=-
        [ -n "$anchor" ] && ratio=$(awk -v a="$wall" -v b="$anchor" 'BEGIN {printf "%.2f", a / b}')
        printf '  %-18s %10s %14s %14s %10s\n' "$command" "$wall" \
            "$(cut -d' ' -f2 "$tmp/$label-$command.times" | median)" \
            "$(cut -d' ' -f3 "$tmp/$label-$command.times" | median)" "$ratio"
    done
done

[ "${VEXO_BENCH_JOBS_ONLY:-0}" = 1 ] && exit 0

echo "== the application under 10,000 requests and 3 x 1000 jobs"
"$build/bench/vexo_app_traffic" "$app_port" "$vexo_pid" "$tmp/one.pwg" 10000 1000
rm -rf "$tmp/vexo/out"/*

clients="${VEXO_BENCH_CLIENTS:-50}"
resident() { awk '/^VmRSS:/ {print $2}' "/proc/$vexo_pid/status"; }
echo "== the application's memory, $clients clients at once, 60 PNG labels each"
echo "  before                $(resident) KiB"
senders=()
for client in $(seq "$clients"); do
    (for label in $(seq 60); do
        ipptool -T 30 -f "$repo/samples/label.png" "ipp://127.0.0.1:$app_port/ipp/print/p" \
            /usr/share/cups/ipptool/print-job.test >/dev/null 2>&1 || true
    done) &
    senders+=($!)
done
wait "${senders[@]}"
echo "  after $((clients * 60)) jobs       $(resident) KiB"
sleep 75
echo "  75 s later            $(resident) KiB"
rm -rf "$tmp/vexo/out"/*

# A server of its own, so that its history starts empty.
history="${VEXO_BENCH_HISTORY:-10000}"
history_port=$(free_port)
start_server vexohistory "$build/src/printer_app/vexo-printer-app" vexo_jw47 "$history_port" \
    "directory://$tmp/vexohistory/out" -o state-directory="$tmp/vexohistory/state" \
    -o device-directory="$tmp/vexohistory/out"
echo "== a server with a history: a 10-label job after each 1000 one-label jobs, to $history"
"$build/bench/vexo_app_traffic" --history "$history_port" "$vexohistory_pid" "$tmp/one.pwg" \
    "$tmp/ten.pwg" "$history"

# Each server prints to a sink of the benchmark's own.
app_sink=$(free_port)
HOME="$tmp/vexo/home" "$tmp/vexo/vexo-$$" add -d sink -v "socket://127.0.0.1:$app_sink" \
    -m vexo_jw47 >/dev/null
lprint_sink=0
if [ -n "${lprint_port:-}" ]; then
    lprint_sink=$(free_port)
    HOME="$tmp/lprint/home" "$tmp/lprint/lprint-$$" add -d sink \
        -v "socket://127.0.0.1:$lprint_sink" -m zpl_2inch-203dpi-dt >/dev/null
fi
echo "== the first label, to a TCP sink, $rounds rounds"
"$build/bench/vexo_first_label" "$app_port" "$app_sink" "${lprint_port:-0}" "$lprint_sink" \
    "$(free_port)" "$repo/samples/label.png" "$tmp/one.pwg" "$rounds"
