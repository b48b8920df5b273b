// rastertovexo: the last filter of a CUPS queue for the label printer.
#include <cstdio>

#include "rastertovexo.h"

int main(int argc, char *argv[]) {
    // Standard error stays unbuffered: the log hands it whole lines, a few
    // hundred at a time, and each hand-over is one write.
    return FilterMain(argc, argv, stdout, stderr);
}
