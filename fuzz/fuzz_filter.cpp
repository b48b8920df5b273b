// libFuzzer target: one input is one raster stream, run through the whole filter in
// process (libcups reader, page loop, conversion, encoder, packet list, output), with
// the printer stream going to memory and the log to /dev/null.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "filter_in_process.h"

namespace {

// The stream as a file the filter can open by name, as CUPS names a spooled file.
int StreamFd(const uint8_t *data, size_t size) {
    int fd = memfd_create("vexo-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += size_t(n);
    }
    return fd;
}

}  // namespace

// libcups allocates the line buffers a compressed page's header asks for (up to 4 GiB)
// before the filter sees the header. Under the address sanitizer each such allocation
// costs seconds, which would spend the fuzzer's time in libcups; refused, it fails the
// header read as a real allocation failure would. The filter's own page buffer is far
// below this bound.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int fd = StreamFd(data, size);
    if (fd < 0)
        abort();  // not the filter's fault, but a run that tests nothing must not pass
    const vexofuzz::InProcessRun run =
        vexofuzz::RunFilterInProcess("/proc/self/fd/" + std::to_string(fd));
    if (!run.ran)
        abort();
    close(fd);
    return 0;
}
