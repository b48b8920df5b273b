// libFuzzer target: one input is one document of the printer application, a PNG, a
// JPEG or a PWG or Apple raster stream, printed in process through the application's
// image reading or its raster callbacks, the job processor, the conversion and the
// encoder, with the device discarding what it is sent (app_in_process.h).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app_in_process.h"

// As for the filter's target: libcups allocates the line buffers a page's header asks
// for before any of the application's code sees it; refused above 256 MB, the read
// fails as a real allocation failure would.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static vexofuzz::AppPagePath path;
    if (!path.Ready())
        abort();  // not the application's fault, but a run that tests nothing must not pass
    path.Print(std::string(reinterpret_cast<const char *>(data), size));
    return 0;
}
