#!/bin/sh
# Rebuilds the bundled sample labels from their hand-written PostScript, with
# Ghostscript from Debian's archive (package ghostscript). The results are kept in
# the repository so that the tests do not depend on the exact Ghostscript version.
set -eu
cd "$(dirname "$0")"

# PDF: what applications send; the tests print it through pdftopdf and gstoraster.
ps2pdf label.ps label.pdf
ps2pdf tall-label.ps tall-label.pdf

# PNG: 1 bit per pixel at the printer's 203 dpi (384 x 240 for 48 x 30 mm); the
# tests print it through imagetoraster.
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pngmono -r203 -sOutputFile=label.png label.ps
