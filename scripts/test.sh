#!/bin/bash
# Sets up the machine, builds the driver and runs every test: the normal
# build, the Debian package (built, installed, printed through and purged), the
# same tests under the address and undefined-behaviour sanitizers, and a bounded
# fuzzing run of the whole filter path and the printer application's page path.
#   VEXO_FUZZ_SECONDS  how long the fuzzers run, shared between them (default 120; 0 skips it)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

echo "== build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# Once, on its own: it installs the Debian package on this machine, runs it in a
# private cupsd and purges it again.
echo "== Debian package: build, contents, lintian, install, print, purge"
bash tests/package/test-package.sh build

echo "== sanitizer build (address, undefined) and test"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVEXO_SANITIZE=ON -DVEXO_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"

seconds=${VEXO_FUZZ_SECONDS:-120}
if [ "$seconds" != 0 ]; then
    echo "== fuzzing for $seconds s"
    bash fuzz/run.sh "$seconds"
fi
