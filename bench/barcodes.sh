#!/usr/bin/env bash
# How well vector barcodes in PDF read from the printer application's labels,
# against the CUPS chain's labels of the same PDFs:
#
#   bench/barcodes.sh
#
# zint draws Code 128 ("VEXO-1234"), Code 39 ("JW47") and QR
# ("https://vexo.example/jw47") as EPS at module widths from 0.19 mm up, which
# Ghostscript's pdfwrite turns into one PDF page each, the symbol's own size.
# Each PDF is printed on a 48 x 30 mm label:
#
#   app      by the application itself (ipptool), print-color-mode bi-level: its
#            sharp edges (fill adjustment 0)
#   mono     the same in monochrome, rendered as the CUPS chain renders
#   chain    by cupsfilter with the driver's PPD (pdftopdf, gstoraster, the
#            filter; Halftone=Threshold, the PPD's default)
#   and by the application's monochrome Ghostscript command (from its log) with
#   other options, its raster through the filter in the threshold:
#   plain    none: Ghostscript's defaults, as the chain
#   aa4      -dGraphicsAlphaBits=4 -dTextAlphaBits=4 (anti-aliased, then threshold)
#   nofill   fill adjustment 0 (0 0 .setfilladjust2): only dots whose centre is inside
#   aa4-nofill both
#
# Every label is decoded by vexo-preview (one pixel a dot) and read by zbarimg
# (bench/barcode_read.py: a white border, three pixels a dot). A table says, per
# symbol and module width, "ok" where the right text was read, "-" where not, and
# each column's count of labels read. The project is built (Release) in
# build-bench beside this folder, or in $VEXO_BENCH_BUILD. It reports and never
# judges: the exit status is 0 whatever the figures.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="${VEXO_BENCH_BUILD:-$repo/build-bench}"

echo "== building in $build (Release)"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEXO_BENCH=ON -DVEXO_TESTS=OFF \
    -DVEXO_SANITIZE=OFF -DVEXO_FUZZ=OFF >/dev/null
cmake --build "$build" --target vexo-printer-app rastertovexo vexo-preview vexo_ppd -j 2 >/dev/null

. "$here/app_server.sh"
bench_folder barcode

filter="$build/rastertovexo"
sed "s| 0 rastertovexo\"| 0 $filter\"|" "$build/driver/ppd/vexojw47.ppd" >"$tmp/jw47.ppd"

# symbol: zint's barcode number, its text
declare -A number=([code128]=20 [code39]=8 [qr]=58)
declare -A text=([code128]=VEXO-1234 [code39]=JW47 [qr]=https://vexo.example/jw47)
widths="0.19 0.21 0.23 0.25 0.30 0.38 0.50"
labels=()
for symbol in code128 code39 qr; do
    for width in $widths; do
        # zint's EPS draws a module 2 x scale points wide.
        scale=$(python3 -c "print(round($width / 25.4 * 72 / 2, 4))")
        name="$symbol-$width"
        zint -b "${number[$symbol]}" -d "${text[$symbol]}" --notext --filetype=EPS \
            --scale="$scale" -o "$tmp/$name.eps"
        gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -dEPSCrop -o "$tmp/$name.pdf" \
            "$tmp/$name.eps"
        labels+=("$name")
    done
done

write_job_test "$tmp/job.test" application/pdf with-media

app_port=$(free_port)
start_server vexo "$build/src/printer_app/vexo-printer-app" vexo_jw47 "$app_port" \
    "directory://$tmp/vexo/out" -o state-directory="$tmp/vexo/state" \
    -o device-directory="$tmp/vexo/out" -o log-level=debug -o log-file="$tmp/vexo/log"

# What zbarimg reads from a printer stream's first label.
read_stream() {  # stream
    rm -f "$tmp/preview-1.png"
    "$build/tools/vexo-preview" -o "$tmp/preview" "$1" >/dev/null 2>&1 || true
    [ -f "$tmp/preview-1.png" ] && python3 "$here/barcode_read.py" "$tmp/preview-1.png" || true
}

# The application's Ghostscript command for its last job, from its log.
app_command() {
    grep -F "Rendering pages" "$tmp/vexo/log" | tail -1 | sed 's/.*Rendering pages [0-9]* to [0-9]*: //'
}

# The application's command with more options, its raster through the filter.
variant() {  # pdf options setup
    local command
    command=$(app_command)
    local before=${command%% -c *} setup=${command#* -c }
    setup=${setup% -f /proc/self/fd/3}
    # shellcheck disable=SC2086
    $before $2 -dcupsInteger8=1 -dcupsInteger7=128 -c "$3 $setup" -f "$1" 2>/dev/null |
        "$filter" 1 bench label 1 "" >"$tmp/variant.vexo" 2>/dev/null || true
    read_stream "$tmp/variant.vexo"
}

columns=(app mono chain plain aa4 nofill aa4-nofill)
declare -A count
for column in "${columns[@]}"; do count[$column]=0; done
printf '%-16s' symbol
printf '%12s' "${columns[@]}"
echo
for name in "${labels[@]}"; do
    symbol=${name%-*}
    pdf="$tmp/$name.pdf"
    declare -A read=()
    for mode in bi-level monochrome; do
        ipptool -T 60 -d media=om_w136h85_48x30mm -d colormode="$mode" -f "$pdf" \
            "ipp://127.0.0.1:$app_port/ipp/print/p" "$tmp/job.test" >/dev/null ||
            echo "the application's job of $name in $mode failed" >&2
        read[$mode]=$(read_stream "$(ls -t "$tmp/vexo/out"/* | head -1)")
    done
    read[app]=${read[bi-level]}
    read[mono]=${read[monochrome]}
    cupsfilter -p "$tmp/jw47.ppd" -m printer/jw47 -e -o PageSize=w136h85 "$pdf" \
        >"$tmp/chain.vexo" 2>/dev/null || true
    read[chain]=$(read_stream "$tmp/chain.vexo")
    read[plain]=$(variant "$pdf" "" "")
    read[aa4]=$(variant "$pdf" "-dGraphicsAlphaBits=4 -dTextAlphaBits=4" "")
    read[nofill]=$(variant "$pdf" "" "0 0 .setfilladjust2")
    read[aa4-nofill]=$(variant "$pdf" "-dGraphicsAlphaBits=4 -dTextAlphaBits=4" "0 0 .setfilladjust2")
    printf '%-16s' "$name mm"
    for column in "${columns[@]}"; do
        if [ "${read[$column]}" = "${text[$symbol]}" ]; then
            printf '%12s' ok
            count[$column]=$((count[$column] + 1))
        else
            printf '%12s' -
        fi
    done
    echo
done
printf '%-16s' "read"
for column in "${columns[@]}"; do printf '%12s' "${count[$column]}/${#labels[@]}"; done
echo
