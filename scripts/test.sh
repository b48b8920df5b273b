#!/bin/bash
# Sets up the machine, builds the driver and runs every test: the normal
# build, the printer application on PAPPL rebuilt from Debian's source, the
# Debian package (built, installed, printed through and purged), the same
# tests under the address and undefined-behaviour sanitizers, a bounded
# fuzzing run of the whole filter path and the printer application's page path,
# and on Debian 12 the normal build's tests and the package's once more in a
# fresh Debian 13 root. A stage that fails does not stop the later ones; the end
# names the stages that failed, and the exit status is then 1.
#   VEXO_SANITIZERS    0 leaves out the sanitizer build and its tests
#   VEXO_FUZZ_SECONDS  how long the fuzzers run, shared between them (default 120; 0 skips it)
#   VEXO_DEBIAN13      0 leaves out the Debian 13 root (tests/release/fresh-root.sh)
#   VEXO_JOBS          parallel build and test jobs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=${VEXO_JOBS:-$(nproc)}
failed=()

# Runs stage NAME (a function), stopping it at its first failing command, and
# notes it when it fails.
stage() {
    local name=$1 status
    echo "== $name"
    set +e
    (
        set -e
        "$2"
    )
    status=$?
    set -e
    if [ "$status" -ne 0 ]; then
        echo "== $name: FAILED (exit $status)"
        failed+=("$name")
    fi
}

build_and_test() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$jobs"
    ctest --test-dir build --output-on-failure -j"$jobs"
}
stage "build and test" build_and_test

# The application on PAPPL 1.3.1 rebuilt from Debian's source (kept in
# /var/cache/vexo-pappl): it refuses to run on one linked with
# -Wl,-Bsymbolic-functions, and starts on one linked as Debian links it and on
# the machine's own.
rebuilt_pappl() {
    VEXO_JOBS=$jobs tests/release/rebuilt-pappl.sh build/src/printer_app/vexo-printer-app
}
if [ "$(id -u)" -eq 0 ]; then
    stage "printer application on PAPPL rebuilt from Debian's source" rebuilt_pappl
else
    echo "== printer application on rebuilt PAPPL: skipped, it needs root (/var/cache/vexo-pappl)"
fi

# Once, on its own: it installs the Debian package on this machine, runs it in a
# private cupsd and purges it again.
package() {
    bash tests/package/test-package.sh build
}
stage "Debian package: build, contents, lintian, install, print, purge" package

sanitizers() {
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVEXO_SANITIZE=ON -DVEXO_BENCH=OFF >/dev/null
    cmake --build build-asan -j"$jobs"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir build-asan --output-on-failure -j"$jobs"
}
if [ "${VEXO_SANITIZERS:-1}" != 0 ]; then
    stage "sanitizer build (address, undefined) and test" sanitizers
else
    echo "== sanitizer build and test: skipped (VEXO_SANITIZERS=0)"
fi

seconds=${VEXO_FUZZ_SECONDS:-120}
fuzz() {
    bash fuzz/run.sh "$seconds"
}
if [ "$seconds" != 0 ]; then
    stage "fuzzing for $seconds s" fuzz
fi

# The normal build's tests, the package's build, lintian and installed checks,
# and the README's sample, in a fresh root of Debian 13 made from Debian's
# archive (the base system is kept in /var/cache/vexo-debootstrap).
debian13() {
    tests/release/fresh-root.sh trixie VEXO_SANITIZERS=0 VEXO_FUZZ_SECONDS=0
}
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [ "${VEXO_DEBIAN13:-1}" = 0 ]; then
    echo "== Debian 13 root: skipped (VEXO_DEBIAN13=0)"
elif [ "$codename" = trixie ]; then
    echo "== Debian 13 root: skipped, this system is Debian 13: the stages above ran on it"
elif [ "$(id -u)" -ne 0 ]; then
    echo "== Debian 13 root: skipped, it needs root (debootstrap, chroot, mounts)"
else
    stage "Debian 13 root: build and test, package, lintian, installed checks" debian13
fi

if [ "${#failed[@]}" -ne 0 ]; then
    echo "test.sh: FAILED stages:"
    printf '  %s\n' "${failed[@]}"
    exit 1
fi
echo "test.sh: every stage passed"
