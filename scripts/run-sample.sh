#!/bin/bash
# Builds the driver and prints the bundled sample label through the real CUPS
# filter chain (cupsfilter: pdftopdf, the raster producer, then rastertovexo),
# into files instead of a printer:
#   out/label.vexo    the printer stream, as the printer would receive it
#   out/label.log     the filters' log
#   out/label-1.png   a preview: exactly the dots the printer would print
# Options go through as for lp, e.g.:  scripts/run-sample.sh -o Darkness=10 -o Rotation=180
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target rastertovexo vexo-preview vexo_ppd

# cupsfilter looks for filters in its server directory: give it one that holds
# the system's filters and the one just built, so nothing is installed.
serverbin=$(mktemp -d)
trap 'rm -rf "$serverbin"' EXIT
mkdir "$serverbin/filter"
ln -s "$(cups-config --serverbin)"/filter/* "$serverbin/filter/"
ln -sf "$PWD/build/rastertovexo" "$serverbin/filter/rastertovexo"

mkdir -p out
CUPS_SERVERBIN="$serverbin" cupsfilter -e -p build/driver/ppd/vexojw47.ppd \
    -m printer/vexo-jw47 "$@" samples/label.pdf > out/label.vexo 2> out/label.log
build/tools/vexo-preview -o out/label out/label.vexo
echo "printer stream: out/label.vexo   log: out/label.log   preview: out/label-1.png"
