#!/usr/bin/env bash
# A job's cost against the history: the printer application's job of 10 labels
# (the black-and-white sample label as 8-bit grey PWG raster), Print-Job to its
# end, on a fresh server and on one that printed $VEXO_BENCH_HISTORY (5000)
# one-label jobs back to back, the two in turn for $VEXO_BENCH_ROUNDS rounds (7):
# median, least and most milliseconds, the server's CPU milliseconds a job
# (user + system over all rounds; unlike the wall time, the machine's other work
# barely moves it) and the ratios; then the same again after as many jobs
# more. After each 1000 jobs, the history server's resident memory and CPU
# milliseconds a job over those 1000.
#
#   bench/history_job.sh
#
# The servers' state and device directories are on tmpfs (/dev/shm) where there
# is one. It builds the project (Release) in build-bench beside this folder, or
# in $VEXO_BENCH_BUILD. Servers on 127.0.0.1; it reports and never judges.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="${VEXO_BENCH_BUILD:-$repo/build-bench}"
rounds="${VEXO_BENCH_ROUNDS:-7}"
history="${VEXO_BENCH_HISTORY:-5000}"

echo "== building in $build (Release)"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEXO_BENCH=ON -DVEXO_SANITIZE=OFF \
    -DVEXO_FUZZ=OFF >/dev/null
cmake --build "$build" --target vexo-printer-app vexo_app_traffic -j 2 >/dev/null

# On tmpfs where there is one: ext4 makes a file slower to create for a while
# after thousands were removed (its inode allocator passes over the recently
# freed ones), which a fresh server's directory would not share.
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm="${TMPDIR:-/tmp}"
tmp="$(mktemp -d "$shm/vexo-history-job.XXXXXX")"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

. "$here/app_server.sh"
render_pwg "$repo/samples/label.pdf" "$tmp/one.pwg"
python3 - "$tmp/one.pwg" "$tmp/ten.pwg" <<'PY'
import sys
one = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(one[:4] + one[4:] * 10)
PY
traffic="$build/bench/vexo_app_traffic"
app="$build/src/printer_app/vexo-printer-app"

for name in fresh history; do
    port=$(free_port)
    start_server "$name" "$app" vexo_jw47 "$port" "directory://$tmp/$name/out" \
        -o state-directory="$tmp/$name/state" -o device-directory="$tmp/$name/out"
    eval "${name}_port=$port"
done

cpu_ms() { awk -v t="$(getconf CLK_TCK)" '{print ($14 + $15) * 1000 / t}' "/proc/$1/stat"; }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
resident() { awk '/^VmRSS:/ {print $2}' "/proc/$history_pid/status"; }

# Fills the history server's history by $1 one-label jobs, 1000 at a time,
# then lets it settle: the whole state is written once a second, and the jobs
# beyond the history leave it after the save that writes their end.
fill() {
    local printed=$2
    for _ in $(seq $(($1 / 1000))); do
        local before
        before=$(cpu_ms "$history_pid")
        "$traffic" --jobs "$history_port" "$tmp/one.pwg" 1000
        printed=$((printed + 1000))
        rm -rf "$tmp/history/out"/*
        printf '  after %6d jobs  RSS %8s KiB  server CPU %6.3f ms a job\n' "$printed" \
            "$(resident)" "$(echo "$before $(cpu_ms "$history_pid")" | awk '{print ($2 - $1) / 1000}')"
    done
    sleep 3
}

# The 10-label job on each server in turn; prints the medians and ratios.
compare() {
    rm -f "$tmp"/*.times
    local fresh_cpu history_cpu
    fresh_cpu=$(cpu_ms "$fresh_pid") history_cpu=$(cpu_ms "$history_pid")
    for _ in $(seq "$rounds"); do
        for name in fresh history; do
            eval "port=\$${name}_port"
            "$traffic" --job "$port" "$tmp/ten.pwg" >>"$tmp/$name.times"
        done
    done
    fresh_cpu=$(echo "$fresh_cpu $(cpu_ms "$fresh_pid")" | awk -v n="$rounds" '{print ($2 - $1) / n}')
    history_cpu=$(echo "$history_cpu $(cpu_ms "$history_pid")" | awk -v n="$rounds" '{print ($2 - $1) / n}')
    rm -rf "$tmp/fresh/out"/* "$tmp/history/out"/*
    printf '  %-34s %9s %9s %9s %14s\n' "10-label job, $rounds rounds" "median ms" least most \
        "server CPU ms"
    for name in fresh history; do
        eval "cpu=\$${name}_cpu"
        printf '  %-34s %9s %9s %9s %14.1f\n' "$name" "$(median <"$tmp/$name.times")" \
            "$(sort -n "$tmp/$name.times" | head -1)" "$(sort -n "$tmp/$name.times" | tail -1)" "$cpu"
    done
    echo "$(median <"$tmp/history.times") $(median <"$tmp/fresh.times") $history_cpu $fresh_cpu" |
        awk '{printf "  history / fresh: wall %.2f, server CPU %.2f\n", $1 / $2, ($4 > 0 ? $3 / $4 : 0)}'
}

echo "== the history server, RSS as it starts: $(resident) KiB"
fill "$history" 0
echo "== after $history jobs"
compare
fill "$history" "$history"
echo "== after $((2 * history)) jobs"
compare
