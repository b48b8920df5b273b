#!/usr/bin/env bash
# One PDF label two ways, each timed from the request to the job's completion
# (ipptool's Print-Job, then Get-Job-Attributes every 10 ms):
#
#   bench/pdf_path.sh
#
#   app    straight to the printer application (application/pdf), which
#          renders it itself (an unprivileged Ghostscript, bench/barcodes.sh for
#          its options) in monochrome and in bi-level
#   cups   to a private cupsd on 127.0.0.1 whose queue has the driver's PPD and a
#          file: device: pdftopdf, gstoraster and the filter, as a CUPS user prints
#
# The label is samples/label.pdf (48 x 30 mm), $VEXO_BENCH_ROUNDS rounds (20)
# alternating between the paths; medians and extremes of the wall time, and the
# bytes each path wrote for the label. Needs root (cupsd runs its filters as lp).
# The project is built (Release) in build-bench beside this folder, or in
# $VEXO_BENCH_BUILD. It reports and never judges: the exit status is 0 whatever
# the figures.
set -euo pipefail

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
cmake --build "$build" --target vexo-printer-app rastertovexo vexo_ppd -j 2 >/dev/null

. "$here/app_server.sh"
. "$repo/tests/support/private_cupsd.sh"
bench_folder pdf

write_job_test "$tmp/job.test" application/pdf with-media

app_port=$(free_port)
start_server vexo "$build/src/printer_app/vexo-printer-app" vexo_jw47 "$app_port" \
    "directory://$tmp/vexo/out" -o state-directory="$tmp/vexo/state" \
    -o device-directory="$tmp/vexo/out"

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

# Prints the wall seconds of one job.
time_job() {  # uri media colormode
    local start end
    start=$(date +%s.%N)
    ipptool -T 120 -d media="$2" -d colormode="$3" -f "$label" "$1" "$tmp/job.test" \
        >/dev/null || echo "a job to $1 failed" >&2
    end=$(date +%s.%N)
    awk -v start="$start" -v end="$end" 'BEGIN { print end - start }'
}

summary() {  # name seconds...
    local name=$1
    shift
    printf '%s\n' "$@" | sort -g | awk -v name="$name" '
        { t[NR] = $1 }
        END { printf "%-22s median %6.3f s   min %6.3f s   max %6.3f s\n", name, t[int((NR + 1) / 2)], t[1], t[NR] }'
}

app_uri="ipp://127.0.0.1:$app_port/ipp/print/p"
cups_uri="ipp://127.0.0.1:$cups_port/printers/q"
mono=() bilevel=() queue=()
for _ in $(seq "$rounds"); do
    mono+=("$(time_job "$app_uri" om_w136h85_48x30mm monochrome)")
    bilevel+=("$(time_job "$app_uri" om_w136h85_48x30mm bi-level)")
    queue+=("$(time_job "$cups_uri" w136h85 monochrome)")
done

echo "== one PDF label (samples/label.pdf), $rounds rounds"
summary "app, monochrome" "${mono[@]}"
summary "app, bi-level" "${bilevel[@]}"
summary "CUPS queue with PPD" "${queue[@]}"
newest=$(ls -t "$tmp/vexo/out" | head -1)
echo "bytes of the label: app $(stat -c %s "$tmp/vexo/out/$newest"), CUPS queue $(stat -c %s "$cups/out/label.vexo")"
