#!/bin/sh
# Builds the fuzz target and fuzzes the whole filter path for a bounded time on a copy of
# the seed corpus. Prints the executions and any crash; exits non-zero on a crash.
#
#   fuzz/run.sh [SECONDS]          default 180
#   FUZZ_JOBS=8 BUILD_DIR=... fuzz/run.sh 1200
#   FUZZ_KEEP_GOING=1 fuzz/run.sh 3600   collect every fault instead of stopping at the first
#
# A crash leaves its input in $BUILD_DIR/fuzz-run/artifacts/; once the cause is fixed the
# input goes to fuzz/regressions/, where the robust tests replay it.
set -eu

seconds=${1:-180}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD_DIR:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-4}
keep_going=""
if [ -n "${FUZZ_KEEP_GOING:-}" ]; then
    keep_going="-ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1"
fi

mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -DVEXO_FUZZ=ON -DVEXO_SANITIZE=ON -DVEXO_TESTS=OFF \
    -DVEXO_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ &&
    cmake --build "$build" --target vexo_fuzz_filter -j "$jobs"; } >"$build/fuzz-build.log" 2>&1; then
    tail -n 30 "$build/fuzz-build.log"
    echo "fuzz: build FAILED"
    exit 1
fi

work=$build/fuzz-run
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp "$here"/corpus/* "$work/corpus/"
for input in "$here"/regressions/*.ras; do
    [ -e "$input" ] && cp "$input" "$work/corpus/"
done
seeds=$(ls "$work/corpus" | wc -l)

echo "fuzz: $seconds s, $jobs workers, $seeds seed inputs"
status=0
# shellcheck disable=SC2086
"$build/fuzz/vexo_fuzz_filter" -fork="$jobs" -max_total_time="$seconds" \
    -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 $keep_going \
    -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/fuzz.log" 2>&1 || status=$?

# The last progress line carries the total executions ("#N: cov: ...").
last=$(grep -E '^#[0-9]+' "$work/fuzz.log" | tail -n 1 || true)
echo "fuzz: last progress: ${last:-none}"
echo "fuzz: corpus now $(ls "$work/corpus" | wc -l) inputs, log in $work/fuzz.log"

# Slow units are only reported; crashes, leaks, timeouts and running out of memory fail.
crashes=$(ls "$work/artifacts" | grep -cv '^slow-unit-' || true)
if [ "$crashes" -ne 0 ] || [ "$status" -ne 0 ]; then
    echo "fuzz: FAILED (exit $status), $crashes artifact(s):"
    ls -l "$work/artifacts"
    grep -E 'ERROR: (AddressSanitizer|libFuzzer|UndefinedBehaviorSanitizer)|runtime error|SUMMARY' \
        "$work/fuzz.log" | head -n 20 || true
    exit 1
fi
echo "fuzz: no crash"
