#!/bin/sh
# Builds the fuzz targets and fuzzes, for a bounded time shared between them, the whole
# filter path and the printer application's page path, each on a copy of its seeds.
# Prints the executions and any crash; exits non-zero on a crash.
#
#   fuzz/run.sh [SECONDS]          default 180
#   FUZZ_JOBS=8 BUILD_DIR=... fuzz/run.sh 1200
#   FUZZ_KEEP_GOING=1 fuzz/run.sh 3600   collect every fault instead of stopping at the first
#
# A crash leaves its input in $BUILD_DIR/fuzz-run/TARGET/artifacts/; once the cause is
# fixed the input goes to fuzz/regressions/ (the filter's, which the robust tests replay)
# or fuzz/regressions-app/ (the application's).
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
    cmake --build "$build" --target vexo_fuzz_filter vexo_fuzz_app -j "$jobs"; } \
    >"$build/fuzz-build.log" 2>&1; then
    tail -n 30 "$build/fuzz-build.log"
    echo "fuzz: build FAILED"
    exit 1
fi

# The leak checker's suppressions (app_in_process.h) match function names, which
# clang's sanitizer runtime has from llvm-symbolizer only (scripts/setup.sh
# installs it): without one, PAPPL's known leak would count as a crash.
symbolizer=${ASAN_SYMBOLIZER_PATH:-$(clang -print-prog-name=llvm-symbolizer)}
if ! [ -x "$symbolizer" ]; then
    echo "fuzz: no llvm-symbolizer (\"$symbolizer\"): install llvm (scripts/setup.sh) or set ASAN_SYMBOLIZER_PATH"
    exit 1
fi
export ASAN_SYMBOLIZER_PATH="$symbolizer"

# One target for its share of the time on a copy of its seeds: fuzz_target NAME SECONDS DIR...
# Its work is in $build/fuzz-run/NAME/. Returns non-zero on a crash.
fuzz_target() {
    name=$1
    share=$2
    shift 2
    work=$build/fuzz-run/$name
    mkdir -p "$work/corpus" "$work/artifacts"
    for dir in "$@"; do
        for input in "$dir"/*; do
            [ -f "$input" ] && cp "$input" "$work/corpus/"
        done
    done
    seeds=$(ls "$work/corpus" | wc -l)

    echo "fuzz: $name, $share s, $jobs workers, $seeds seed inputs"
    status=0
    # shellcheck disable=SC2086
    "$build/fuzz/vexo_fuzz_$name" -fork="$jobs" -max_total_time="$share" \
        -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 $keep_going \
        -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/fuzz.log" 2>&1 || status=$?

    # The last progress line carries the total executions ("#N: cov: ...").
    last=$(grep -E '^#[0-9]+' "$work/fuzz.log" | tail -n 1 || true)
    echo "fuzz: $name: last progress: ${last:-none}"
    echo "fuzz: $name: corpus now $(ls "$work/corpus" | wc -l) inputs, log in $work/fuzz.log"

    # Slow units are only reported; crashes, leaks, timeouts and running out of memory fail.
    crashes=$(ls "$work/artifacts" | grep -cv '^slow-unit-' || true)
    if [ "$crashes" -ne 0 ] || [ "$status" -ne 0 ]; then
        echo "fuzz: $name: FAILED (exit $status), $crashes artifact(s):"
        ls -l "$work/artifacts"
        grep -E 'ERROR: (AddressSanitizer|libFuzzer|UndefinedBehaviorSanitizer)|runtime error|SUMMARY' \
            "$work/fuzz.log" | head -n 20 || true
        return 1
    fi
    return 0
}

rm -rf "$build/fuzz-run"
# The time is shared: the filter, then the application's page path, which takes the
# raster seeds too (a client's PWG or Apple raster reaches it as a raster stream).
failed=0
fuzz_target filter $((seconds / 2)) "$here/corpus" "$here/regressions" || failed=1
fuzz_target app $((seconds - seconds / 2)) "$here/corpus-app" "$here/corpus" "$here/regressions-app" ||
    failed=1
if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "fuzz: no crash"
