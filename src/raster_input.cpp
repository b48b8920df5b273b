/*
 * Serves libcups from a 64 KiB buffer, refilled by a single successful read only once it is empty.
 * Each refill first waits for input or a cancel, and sets the stream's first four bytes aside for
 * the version test.
 */
#include "raster_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cancel_signals.h"

void OpenRasterInput(RasterInput *in, int fd, volatile sig_atomic_t const *cancel) {
    in->fd = fd;
    in->cancel = cancel;
    in->delivered = 0;
    in->pos = in->len = 0;
    in->syncBytes = 0;
}

bool IsVersion1(const RasterInput &in) {
    return in.syncBytes == 4 &&
           (memcmp(in.sync, "RaSt", 4) == 0 || memcmp(in.sync, "tSaR", 4) == 0);
}

// Waits until the input can be read; false once a cancel has come.
static bool WaitForInput(int fd, volatile sig_atomic_t const *cancel) {
    CancelSignalsHeld held;
    while (!*cancel) {
        // EINTR leads back to the flag's test; any other poll error ends the wait and is left to
        // read.
        if (held.Poll(fd, POLLIN) >= 0 || errno != EINTR)
            break;
    }
    return !*cancel;
}

// A cancelled job reads nothing more: whatever input is left, the stream ends.
ssize_t ReadRaster(void *ctx, unsigned char *buffer, size_t length) {
    RasterInput *in = static_cast<RasterInput *>(ctx);
    if (in->pos == in->len) {
        if (!WaitForInput(in->fd, in->cancel))
            return 0;
        ssize_t got;
        do {
            got = read(in->fd, in->buf, sizeof(in->buf));
        } while (got < 0 && errno == EINTR);
        if (got <= 0)
            return got;
        in->pos = 0;
        in->len = size_t(got);
        // Fills across refills: if the first read gives 3 bytes, the next supplies the fourth.
        for (size_t k = 0; in->syncBytes < sizeof(in->sync) && k < in->len; k++)
            in->sync[in->syncBytes++] = in->buf[k];
    }
    // May return less than asked: with 100 bytes left and 4096 wanted, it hands over 100.
    size_t n = in->len - in->pos;
    if (n > length)
        n = length;
    memcpy(buffer, in->buf + in->pos, n);
    in->pos += n;
    in->delivered += n;
    return ssize_t(n);
}
