// Runs the filter in process on a raster file, as CUPS runs it with the file as
// its seventh argument: the printer stream into memory, the log discarded. The
// fuzz target and the replay of its inputs run the very same way.
#ifndef VEXO_FUZZ_FILTER_IN_PROCESS_H
#define VEXO_FUZZ_FILTER_IN_PROCESS_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "rastertovexo.h"

namespace vexofuzz {

struct InProcessRun {
    bool ran = false;  // the streams could be opened
    int status = -1;
    std::string out;  // the printer stream
};

inline InProcessRun RunFilterInProcess(std::string path) {
    InProcessRun run;
    char arg0[] = "q", arg1[] = "1", arg2[] = "u", arg3[] = "t", arg4[] = "1", arg5[] = "";
    char *argv[] = {arg0, arg1, arg2, arg3, arg4, arg5, path.data(), nullptr};
    char *bytes = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&bytes, &size);
    FILE *log = fopen("/dev/null", "w");
    if (out && log) {
        run.status = FilterMain(7, argv, out, log);
        run.ran = true;
    }
    if (log)
        fclose(log);
    if (out)
        fclose(out);
    run.out.assign(bytes ? bytes : "", size);
    free(bytes);
    return run;
}

}  // namespace vexofuzz

#endif
