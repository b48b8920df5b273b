#!/usr/bin/env bash
# End-to-end benchmark of the filter against the read floor and CUPS's own
# label filter. One command, from anywhere:
#
#   bench/run.sh
#
# It builds the project (Release) in build-bench beside this folder, or in
# $VEXO_BENCH_BUILD; writes the workloads through libcups into a temporary
# folder (removed at the end); then, for each workload, runs these commands
# alternating, for $VEXO_BENCH_ROUNDS rounds (5):
#   filter         rastertovexo 1 user title 1 '' FILE >/dev/null 2>LOG
#   floor          vexo_read_floor FILE      every header and line read through
#                                            a 64 KiB buffered read callback
#   floor-fd       vexo_read_floor --fd FILE the same on a bare descriptor
#   limit          vexo_write_limit          the floor plus the filter's own
#                                            writes replayed, page by page: the
#                                            physical limit of the filter
#   unframed       vexo_write_limit --unframed  the same with each page's log in
#                                            one write: limit - unframed is what
#                                            holding every log write to a pipe's
#                                            atomic size costs in write calls
#   rastertolabel  CUPS's rastertolabel with its ZPL sample PPD (if installed)
#   baseline       $VEXO_BENCH_BASELINE, another build of the filter (when set),
#                  to compare a change with what it changes, side by side
# and prints the median wall time, pages per second, peak memory and the
# ratios filter/limit, filter/floor and filter/rastertolabel, and the time per page for
# 100, 1000 and 10,000 labels. With a baseline built from the commit before the log's
# writes were framed, it also sets the filter against that build plus the framing's
# write calls (limit - unframed): the framing's own cost beyond the writes it needs. Last it runs the in-process microbenchmarks
# (vexo_encoder_bench) unless VEXO_BENCH_MICRO=0.
#
# Workloads ($VEXO_BENCH_WORKLOADS, default "a100 a1000 a b c d g"; a digit
# suffix sets the page count):
#   a  10,000 labels of 48 x 30 mm at 203 dpi (384 x 240), version-3 raster
#   b  1000 labels of 4 x 6 in (812 x 1218, wider than the head, so cropped)
#   c  workload a as compressed version-2 raster
#   d  100 labels of 48 x 1000 mm (384 x 7992)
#   g  workload a as 8-bit grey (sGray), Threshold: the filter makes the dots;
#      its read floor reads the same grey stream (8 times the bytes of a)
#   h  workload g in the Dither mode (not in the default list)
#   p  workload h with real grey: a shaded disc and a gradient under the
#      strokes, no two pages in a row alike, so that the dither works on every
#      row (not in the default list)
#   q  workload p as compressed version-2 raster, whose rows libcups decodes
#      beside their dither (not in the default list)
#   r  workload p with one label repeated, whose dots a page takes from the
#      page before (not in the default list)
#
# Wall and CPU (user + system) times are medians of the rounds; the ratios
# use wall time. Peak memory is the largest resident set of the rounds. The filter's own
# log is written to a file in the temporary folder, on tmpfs (/dev/shm) where there is
# one: on a disk a large log rewritten run after run measures the disk's writeback.
#
#   bench/run.sh --profile
#
# instead runs the filter under callgrind on 500 labels of workload a, prints
# the ten most costly functions, inclusive and self, and the instructions per
# page at 100 and 500 pages ($VEXO_BENCH_PROFILE_OUT keeps the callgrind file
# for callgrind_annotate).
#
# It reports and never judges: the exit status is 0 whatever the figures, and
# non-zero only when the programs could not be built or the workloads written.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="${VEXO_BENCH_BUILD:-$repo/build-bench}"
rounds="${VEXO_BENCH_ROUNDS:-5}"
workloads="${VEXO_BENCH_WORKLOADS:-a100 a1000 a b c d g}"
rastertolabel="${VEXO_BENCH_RASTERTOLABEL:-/usr/lib/cups/filter/rastertolabel}"

echo "== building in $build (Release)"
mkdir -p "$build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEXO_BENCH=ON -DVEXO_TESTS=OFF \
    -DVEXO_SANITIZE=OFF -DVEXO_FUZZ=OFF >"$build/bench-configure.log" 2>&1 ||
    { cat "$build/bench-configure.log"; exit 1; }
cmake --build "$build" --target vexo_bench_programs -j "$(nproc)" >"$build/bench-build.log" 2>&1 ||
    { tail -40 "$build/bench-build.log"; exit 1; }
rm -f "$build/bench-configure.log" "$build/bench-build.log"

filter="$build/rastertovexo"
floor="$build/bench/vexo_read_floor"
limit="$build/bench/vexo_write_limit"
timer="$build/bench/vexo_bench_time"
maker="$build/bench/vexo_bench_workload"

scratch="${TMPDIR:-/tmp}"
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
tmp="$(mktemp -d "$scratch/vexo-bench.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

commands="filter limit unframed floor floor-fd"
baseline="${VEXO_BENCH_BASELINE:-}"
[ -n "$baseline" ] && commands="$commands baseline"
ppd=""
if [ -x "$rastertolabel" ] && command -v ppdc >/dev/null 2>&1 &&
    ppdc -d "$tmp/ppd" /usr/share/cups/drv/sample.drv >/dev/null 2>&1 &&
    [ -f "$tmp/ppd/zebra.ppd" ]; then
    ppd="$tmp/ppd/zebra.ppd"
    commands="$commands rastertolabel"
else
    echo "== rastertolabel or ppdc not installed: no comparison with CUPS's label filter"
fi

# ---------------------------------------------------------------------------
# Profile

# The ten most costly functions, leaving out the start-up frames that
# include everything.
top_functions() {  # callgrind file, yes|no for inclusive cost
    callgrind_annotate --inclusive="$2" "$1" 2>/dev/null | sed -n '/file:function/,$p' |
        sed -n '3,$p' | grep -vE '\(below main\)|__libc_start|\?\?\?:0x|:main \[' | head -10 ||
        true  # head closes the pipe early
}

instructions() { awk '/^totals:|^summary:/ { print $2; exit }' "$1"; }

if [ "${1:-}" = --profile ]; then
    command -v valgrind >/dev/null 2>&1 || { echo "valgrind is not installed"; exit 1; }
    "$maker" a "$tmp/a500.ras" 500 || exit 1
    out="${VEXO_BENCH_PROFILE_OUT:-$tmp/callgrind.out}"
    echo "== callgrind: rastertovexo on 500 labels of 48 x 30 mm"
    valgrind --tool=callgrind --callgrind-out-file="$out" \
        "$filter" 1 user title 1 '' "$tmp/a500.ras" >/dev/null 2>"$tmp/filter.log" || true
    echo "-- inclusive cost"
    top_functions "$out" yes
    echo "-- self cost"
    top_functions "$out" no
    # Instructions are counted exactly, so the cost of an extra page shows
    # without the noise of wall time: it must not grow with the page count.
    "$maker" a "$tmp/a100.ras" 100 || exit 1
    valgrind --tool=callgrind --callgrind-out-file="$tmp/callgrind.a100" \
        "$filter" 1 user title 1 '' "$tmp/a100.ras" >/dev/null 2>"$tmp/filter.log" || true
    awk -v s="$(instructions "$tmp/callgrind.a100")" -v b="$(instructions "$out")" 'BEGIN {
        printf "-- instructions: %.0f for 100 pages, %.0f for 500; %.0f per page over the first 100, %.0f per extra page\n",
            s, b, s / 100, (b - s) / 400 }'
    exit 0
fi

# ---------------------------------------------------------------------------
# Workloads

pages_of() {  # a1000 -> 1000; a -> the kind's own count
    local n="${1:1}"
    if [ -n "$n" ]; then echo "$n"; else
        case "${1:0:1}" in a | c | g | h | p | q | r) echo 10000 ;; b) echo 1000 ;; d) echo 100 ;; esac
    fi
}

echo "== writing workloads to $tmp"
for w in $workloads; do
    "$maker" "${w:0:1}" "$tmp/$w.ras" "$(pages_of "$w")" || exit 1
    # The writes the filter makes for it, for the limit to replay.
    "$filter" 1 user title 1 '' "$tmp/$w.ras" >/dev/null 2>"$tmp/$w.log" || true
    "$limit" --plan "$tmp/$w.log" >"$tmp/$w.plan"
    rm -f "$tmp/$w.log"
done

# The filter must turn pages into a printer stream before its time means anything.
first="${workloads%% *}"
"$filter" 1 user title 1 '' "$tmp/$first.ras" >"$tmp/check.out" 2>"$tmp/check.log" || true
stream_bytes="$(stat -c %s "$tmp/check.out")"
if [ "$stream_bytes" -eq 0 ]; then
    echo "== WARNING: the filter wrote no printer stream for workload $first: its times mean little"
else
    echo "== filter check: workload $first -> $stream_bytes bytes of printer stream," \
        "$(stat -c %s "$tmp/check.log") bytes of log"
fi
rm -f "$tmp/check.out" "$tmp/check.log"

# ---------------------------------------------------------------------------
# Measuring

run_command() {  # command file result
    case "$1" in
    filter) "$timer" "$3" "$filter" 1 user title 1 '' "$2" >/dev/null 2>"$tmp/filter.log" ;;
    baseline) "$timer" "$3" "$baseline" 1 user title 1 '' "$2" >/dev/null 2>"$tmp/baseline.log" ;;
    limit) "$timer" "$3" "$limit" "$2" "${2%.ras}.plan" >/dev/null 2>"$tmp/limit.log" ;;
    unframed)
        "$timer" "$3" "$limit" --unframed "$2" "${2%.ras}.plan" >/dev/null 2>"$tmp/unframed.log"
        ;;
    floor) "$timer" "$3" "$floor" "$2" >/dev/null 2>>"$tmp/errors.log" ;;
    floor-fd) "$timer" "$3" "$floor" --fd "$2" >/dev/null 2>>"$tmp/errors.log" ;;
    rastertolabel)
        PPD="$ppd" "$timer" "$3" "$rastertolabel" 1 user title 1 '' "$2" \
            >/dev/null 2>"$tmp/rastertolabel.log"
        ;;
    esac
}

# Every round runs each command once, starting one further along the list,
# so that no command always runs first or right after the same one.
measure() {  # workload
    local list=($commands) n=${#list[@]} r i c
    for c in "${list[@]}"; do : >"$tmp/$1.$c.runs"; done
    for ((r = 0; r < rounds; r++)); do
        for ((i = 0; i < n; i++)); do
            c="${list[$(((r + i) % n))]}"
            run_command "$c" "$tmp/$1.ras" "$tmp/result" || true
            cat "$tmp/result" >>"$tmp/$1.$c.runs"
        done
    done
}

median_seconds() {  # runs file [column: 1 wall, 4 cpu]
    awk -v c="${2:-1}" '{ print $c }' "$1" | sort -n | awk '{ v[NR] = $1 }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m }'
}
peak_kib() { sort -n -k2 "$1" | tail -1 | awk '{ print $2 }'; }
failures() { awk '$3 != 0 { n++ } END { print n + 0 }' "$1"; }

# ---------------------------------------------------------------------------
# Report

printf '\n%-8s %6s %8s  %-14s %9s %10s %9s %9s  %s\n' \
    workload pages "size MB" command "median s" "pages/s" "cpu s" "peak MiB" notes
for w in $workloads; do
    pages="$(pages_of "$w")"
    size="$(awk -v b="$(stat -c %s "$tmp/$w.ras")" 'BEGIN { printf "%.1f", b / 1e6 }')"
    measure "$w"
    for c in $commands; do
        runs="$tmp/$w.$c.runs"
        t="$(median_seconds "$runs")"
        echo "$t" >"$tmp/$w.$c.median"
        peak_kib "$runs" >"$tmp/$w.$c.peak"
        bad="$(failures "$runs")"
        note=""
        [ "$bad" -ne 0 ] && note="$bad of $rounds runs failed"
        [ "$c" = filter ] && note="${note:+$note; }log $(stat -c %s "$tmp/filter.log") bytes"
        awk -v w="$w" -v p="$pages" -v s="$size" -v c="$c" -v t="$t" \
            -v u="$(median_seconds "$runs" 4)" -v k="$(cat "$tmp/$w.$c.peak")" -v note="$note" 'BEGIN {
                printf "%-8s %6d %8s  %-14s %9.4f %10.0f %9.4f %9.1f  %s\n", w, p, s, c, t, p / t, u, k / 1024, note }'
    done
    # Ratios against the fastest floor and CUPS's filter, and the memory margin.
    awk -v w="$w" -v f="$(cat "$tmp/$w.filter.median")" -v l="$(cat "$tmp/$w.limit.median")" \
        -v b="$(cat "$tmp/$w.floor.median")" \
        -v d="$(cat "$tmp/$w.floor-fd.median")" \
        -v r="$([ -n "$ppd" ] && cat "$tmp/$w.rastertolabel.median" || echo 0)" \
        -v fm="$(cat "$tmp/$w.filter.peak")" -v bm="$(cat "$tmp/$w.floor.peak")" 'BEGIN {
            fastest = b < d ? b : d
            goal = w ~ /^[ghpr]/ ? 1.5 : 2  # grey: within 1.5 x the floor of the same grey stream
            printf "%-8s filter/limit %.2f (goal <= 1.2: %s), filter/floor %.2f (goal <= %g: %s)", "", f / l,
                (f <= 1.2 * l ? "met" : "NOT met"), f / fastest, goal, (f <= goal * fastest ? "met" : "NOT met")
            if (r > 0) {
                printf ", filter/rastertolabel %.3f", f / r
                if (w ~ /^[ab]/) printf " (goal <= 0.1: %s)", (f <= r / 10 ? "met" : "NOT met")
            }
            printf ", memory filter - floor %+.2f MiB (goal <= 2 MB: %s)\n",
                (fm - bm) / 1024, ((fm - bm) * 1024 <= 2e6 ? "met" : "NOT met") }'
    # The log's framing: the baseline is the build before it.
    [ -n "$baseline" ] && awk -v f="$(cat "$tmp/$w.filter.median")" \
        -v b="$(cat "$tmp/$w.baseline.median")" -v l="$(cat "$tmp/$w.limit.median")" \
        -v u="$(cat "$tmp/$w.unframed.median")" 'BEGIN {
            printf "%-8s filter/baseline %.2f; framed log writes cost %.4f s (limit/unframed %.2f);", "",
                f / b, l - u, l / u
            printf " filter/(baseline + that) %.2f (goal <= 1.1: %s)\n", f / (b + l - u),
                (f <= 1.1 * (b + l - u) ? "met" : "NOT met") }'
done

# Time per page must not grow with the page count. The difference between
# two counts removes the start-up time that dominates a short job.
per_page() {  # workload -> "seconds pages"
    [ -f "$tmp/$1.filter.median" ] && echo "$(cat "$tmp/$1.filter.median") $(pages_of "$1")"
}
small="$(per_page a100 || true)" mid="$(per_page a1000 || true)" big="$(per_page a || true)"
if [ -n "$small" ] && [ -n "$big" ]; then
    echo
    echo "== filter time per page, workload a (48 x 30 mm labels)"
    awk -v s="$small" -v m="$mid" -v b="$big" 'BEGIN {
        split(s, S, " "); split(b, B, " ")
        printf "   %5d pages: %.1f us/page\n", S[2], S[1] / S[2] * 1e6
        if (m != "") { split(m, M, " "); printf "   %5d pages: %.1f us/page\n", M[2], M[1] / M[2] * 1e6 }
        printf "   %5d pages: %.1f us/page\n", B[2], B[1] / B[2] * 1e6
        if (m != "") {
            lo = (M[1] - S[1]) / (M[2] - S[2]); hi = (B[1] - M[1]) / (B[2] - M[2])
            printf "   extra page cost: %.1f us/page from %d to %d pages, %.1f us/page from %d to %d (ratio %.2f)\n",
                lo * 1e6, S[2], M[2], hi * 1e6, M[2], B[2], (lo > 0 ? hi / lo : 0) }
    }'
fi

if [ "${VEXO_BENCH_MICRO:-1}" != 0 ]; then
    echo
    echo "== in-process microbenchmarks (vexo_encoder_bench)"
    "$build/bench/vexo_encoder_bench" --benchmark_min_time=0.2 || echo "(the microbenchmarks failed)"
fi
exit 0
