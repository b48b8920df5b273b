// The filter driver as a function, so that the filter program, the tests, the
// fuzzer and the benchmark run the very same page loop.
#ifndef VEXO_RASTERTOVEXO_H
#define VEXO_RASTERTOVEXO_H

#include <cstdio>

// Runs one filter job: argv as CUPS passes it to a filter (6 or 7 entries),
// the printer stream to out, the log to logFile. Returns the exit status.
int FilterMain(int argc, char *argv[], FILE *out, FILE *logFile);

#endif
