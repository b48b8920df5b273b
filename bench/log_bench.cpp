// Microbenchmarks of the log line writer: the lines a page writes, into an
// unbuffered stream to /dev/null, as the filter's standard error.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "vexolog.h"

namespace {

VexoLog &LogStream() {
    static VexoLog stream([] {
        FILE *s = fopen("/dev/null", "w");
        setvbuf(s, nullptr, _IONBF, 0);
        return s;
    }());
    return stream;
}

// A line whose values repeat from call to call, as the one per print line:
// written again from the site's kept copy.
void BM_LogKeptLine(benchmark::State &state) {
    VexoLog &log = LogStream();
    VexoLogSite site = {"jobproc.cpp", "OnImagePrint", 318, "INFO  "};
    VexoLogValues<unsigned, unsigned> values;
    for (auto _ : state)
        VexoLogAt(log, site, values, "OnImagePrint(%u, %u)", 48u, 1u);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogKeptLine);

// A line of numbers that change every call: formatted each time.
void BM_LogNumberLine(benchmark::State &state) {
    VexoLog &log = LogStream();
    VexoLogSite site = {"jobproc.cpp", "ImageProcessByLine", 737, "INFO  "};
    VexoLogValues<int, int, int, long, long, int, int> values;
    int line = 0;
    for (auto _ : state) {
        line++;
        VexoLogAt(log, site, values,
                  "ImageProcessByLine(%d, %d, %d): %ld X %ld, Bits: %d, Sizes: %d", 1, 0, line,
                  384L, 240L, 1, 48);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogNumberLine);

// A line with a text argument, as the job's name or a header member.
void BM_LogTextLine(benchmark::State &state) {
    VexoLog &log = LogStream();
    VexoLogSite site = {"rastertovexo.cpp", "DebugArgv", 147, "INFO  "};
    VexoLogValues<const char *> values;
    const char *title = "shipping label 0042 for the north warehouse";
    for (auto _ : state)
        VexoLogAt(log, site, values, "argv[3](jobName)=%s", title);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogTextLine);

// The header dump's text part: many bounded texts in one line.
void BM_LogHeaderTexts(benchmark::State &state) {
    VexoLog &log = LogStream();
    VexoLogSite site = {"rastertovexo.cpp", "DebugPrintHeader", 157, "INFO  "};
    static const char media[64] = "Thermal", color[64] = "White", type[64] = "Labels";
    for (auto _ : state)
        VexoLogWrite(log, site, true,
                     "MediaClass '%.64s'\nMediaColor '%.64s'\nMediaType '%.64s'\n"
                     "cupsString '%.64s' '%.64s' '%.64s' '%.64s' '%.64s' '%.64s' '%.64s' '%.64s'",
                     media, color, type, "", "", "", "", "", "", "", "");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogHeaderTexts);

}  // namespace
