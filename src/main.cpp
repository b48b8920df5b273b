// rastertovexo: the last filter of a CUPS queue for the label printer.
#include <cstdio>

#include "rastertovexo.h"

int main(int argc, char *argv[]) {
    // The log is written line by line but delivered in large writes; the page
    // loop flushes it at the end of every page.
    static char logBuffer[1 << 16];
    setvbuf(stderr, logBuffer, _IOFBF, sizeof(logBuffer));
    return FilterMain(argc, argv, stdout, stderr);
}
