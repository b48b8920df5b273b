// The benchmarks' ipptool file of one-label jobs back to back: `jobs`
// Print-Jobs of $filename as PWG raster, each waiting for its answer only.
#ifndef VEXO_BENCH_PRINT_JOBS_H
#define VEXO_BENCH_PRINT_JOBS_H

#include <fstream>
#include <string>

namespace vexobench {

inline bool WritePrintJobs(const std::string &path, int jobs) {
    std::ofstream out(path);
    for (int i = 0; i < jobs; i++)
        out << "{ OPERATION Print-Job GROUP operation-attributes-tag\n"
               "  ATTR charset attributes-charset utf-8\n"
               "  ATTR naturalLanguage attributes-natural-language en\n"
               "  ATTR uri printer-uri $uri ATTR name requesting-user-name bench\n"
               "  ATTR mimeMediaType document-format image/pwg-raster\n"
               "  FILE $filename STATUS successful-ok }\n";
    return bool(out);
}

}  // namespace vexobench

#endif
