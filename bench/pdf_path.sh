#!/usr/bin/env bash
# One PDF label two ways, each timed by farm-bench from ipptool's start to its
# end (Print-Job, then Get-Job-Attributes every 10 ms until the job completed),
# the two ways in turn:
#
#   bench/pdf_path.sh
#
#   app    straight to the printer application (application/pdf), which
#          renders it itself (an unprivileged Ghostscript, bench/barcodes.sh for
#          its options) in monochrome and in bi-level; then the same with
#          -o render-ahead=yes (a renderer started ahead waits for the next
#          job), and the memory such a waiting renderer takes
#   cups   to a private cupsd on 127.0.0.1 whose queue has the driver's PPD and a
#          file: device: pdftopdf, gstoraster and the filter, as a CUPS user prints
#
# The label is samples/label.pdf (48 x 30 mm), $VEXO_BENCH_ROUNDS rounds (20);
# medians and extremes of the wall and processor time, the ratios pair by pair,
# and the bytes each path wrote for the label. Then the renderer's parts on
# their own (bench/pdf_programs.cpp), in turn: its one run now against the two
# runs of a command line each it made before, and its start against its run. Needs root (cupsd runs its filters as lp).
# The project is built (Release) in build-bench beside this folder, or in
# $VEXO_BENCH_BUILD. It reports and never judges: the exit status is 0 whatever
# the figures.
set -euo pipefail

# farm-bench runs the paired rounds; it is not a Debian package.
command -v farm-bench >/dev/null ||
    { echo "bench/pdf_path.sh: needs farm-bench on PATH for its paired rounds" >&2; exit 2; }

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="${VEXO_BENCH_BUILD:-$repo/build-bench}"
rounds="${VEXO_BENCH_ROUNDS:-20}"
label="$repo/samples/label.pdf"

if [ "$(id -u)" != 0 ]; then
    echo "bench/pdf_path.sh starts cupsd, which runs its filters as lp: run it as root" >&2
    exit 0
fi

echo "== building in $build (Release)"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEXO_BENCH=ON -DVEXO_TESTS=OFF \
    -DVEXO_SANITIZE=OFF -DVEXO_FUZZ=OFF >/dev/null
cmake --build "$build" --target vexo-printer-app rastertovexo vexo_ppd vexo_pdf_programs -j 2 \
    >/dev/null

. "$here/app_server.sh"
. "$repo/tests/support/private_cupsd.sh"
bench_folder pdf

write_job_test "$tmp/job.test" application/pdf with-media

app_port=$(free_port)
start_server vexo "$build/src/printer_app/vexo-printer-app" vexo_jw47 "$app_port" \
    "directory://$tmp/vexo/out" -o state-directory="$tmp/vexo/state" \
    -o device-directory="$tmp/vexo/out"
# The same with renderers started ahead of the jobs.
ahead_port=$(free_port)
start_server ahead "$build/src/printer_app/vexo-printer-app" vexo_jw47 "$ahead_port" \
    "directory://$tmp/ahead/out" -o state-directory="$tmp/ahead/state" \
    -o device-directory="$tmp/ahead/out" -o render-ahead=yes

# A private cupsd: the system's filters, the filter under test as a root-owned
# copy named by its path in the PPD (cupsd runs only such filters).
cups="$tmp/cups"
mkdir -p "$cups/bin" "$cups/out"
install -m 0755 "$build/rastertovexo" "$cups/bin/rastertovexo"
chown lp "$cups/out"
sed "s| 0 rastertovexo\"| 0 $cups/bin/rastertovexo\"|" "$build/driver/ppd/vexojw47.ppd" \
    >"$cups/jw47.ppd"
start_private_cupsd "$cups" /usr/lib/cups warn "FileDevice Yes"
pids+=("$cupsd_pid")
wait_private_cupsd "$cups"
cups_port=$cupsd_port
lpadmin -h "127.0.0.1:$cups_port" -p q -E -v "file://$cups/out/label.vexo" -P "$cups/jw47.ppd" \
    2>/dev/null  # its warning that printer drivers are deprecated

app_uri="ipp://127.0.0.1:$app_port/ipp/print/p"
ahead_uri="ipp://127.0.0.1:$ahead_port/ipp/print/p"
cups_uri="ipp://127.0.0.1:$cups_port/printers/q"
job() {  # uri media colormode: the command line of one job
    echo "ipptool -T 120 -d media=$2 -d colormode=$3 -f $label $1 $tmp/job.test"
}
# The wall and processor lines of farm-bench's report, and its ratios.
figures() {
    grep -E '^(A|B) (wall|cpu) s|^A/B (wall|cpu)|exit [1-9]'
}

echo "== one PDF label (samples/label.pdf), $rounds rounds each, in turn with the CUPS queue"
echo "   A: the application, B: the CUPS queue with the PPD; medians are the figures"
for server in "app|$app_uri" "app, -o render-ahead=yes|$ahead_uri"; do
    for mode in monochrome bi-level; do
        echo "-- ${server%%|*}, $mode"
        # shellcheck disable=SC2046 # the job's command line is split as words
        farm-bench -n "$rounds" --timeout 1200 --vs "$(job "$cups_uri" w136h85 monochrome)" \
            -- $(job "${server#*|}" om_w136h85_48x30mm "$mode") | figures
    done
done
# What a renderer waiting ahead costs: its memory, as resident and as its
# share of the pages it shares (PSS).
for spare in $(ps --ppid "$ahead_pid" -o pid=); do
    awk '/^Rss:/ { rss = $2 } /^Pss:/ { pss = $2 }
         END { printf "a renderer waiting ahead: %.1f MiB resident, %.1f MiB PSS\n", rss / 1024, pss / 1024 }' \
        "/proc/$spare/smaps_rollup"
done

# Where the renderer's time goes, its parts on their own, two against each
# other in turn: the application's one run that lists and draws, its programs
# on its standard input, against the two runs of a command line each it made
# before (the listing, then the drawing); the interpreter's start with the
# label's device against that one run.
echo "== the renderer on its own, $rounds rounds each"
mkdir "$tmp/programs"
"$build/bench/vexo_pdf_programs" "$label" "$tmp/programs"
chmod 755 "$tmp"/programs/*.sh
while IFS='|' read -r a b what; do
    echo "-- $what"
    farm-bench -n "$rounds" --timeout 600 --vs "$tmp/programs/$b" -- "$tmp/programs/$a" |
        grep -E '^(A|B) wall s|^A/B wall|exit [1-9]'
done <"$tmp/programs/list"

newest=$(ls -t "$tmp/vexo/out" | head -1)
echo "bytes of the label (the application's last, bi-level): app $(stat -c %s "$tmp/vexo/out/$newest"), CUPS queue $(stat -c %s "$cups/out/label.vexo")"
