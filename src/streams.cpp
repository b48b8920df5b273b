#include "streams.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "cancel_signals.h"

VexoLog *lfd = nullptr;
PrinterStream g_printerStream;

void OpenStreams(FILE *out, VexoLog *log, volatile sig_atomic_t const *cancel) {
    g_printerStream = PrinterStream{};
    g_printerStream.out = out;
    g_printerStream.cancel = cancel;
    lfd = log;
}

void FlushLog() {
    if (!lfd)
        return;
    lfd->Sync();
}

void CloseStreams() {
    // Must come before lfd is cleared, since FlushLog does nothing on a null log.
    FlushLog();
    lfd = nullptr;
    g_printerStream.out = nullptr;
}

static bool Failed(PrinterStream &stream) {
    stream.failed = true;
    stream.error = errno;
    return false;
}

static int64_t NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Whether a cancel's grace is over; it starts when the cancel is first seen.
static bool GraceOver(PrinterStream &stream) {
    if (!stream.cancel || !*stream.cancel)
        return false;
    const int64_t now = NowMs();
    if (stream.cutOffMs == 0)
        stream.cutOffMs = now + kCancelGraceMs;
    return now >= stream.cutOffMs;
}

// The grace ran out inside a label: the rest of it is not sent.
static bool Cut(PrinterStream &stream) {
    static thread_local VexoLogSite site = {"rastertovexo.cpp", "outputarray", __LINE__, "WARN  "};
    static thread_local auto values = VexoLogValuesOf(kCancelGraceMs);
    stream.cut = true;
    if (lfd)
        VexoLogAt(*lfd, site, values,
                  "the device took no more within %d ms of the cancel: the label is cut short",
                  kCancelGraceMs);
    return false;
}

// Writes to the device, blocking while it takes the data. After a cancel the
// nudge interrupts a blocked write (EINTR, or a part written) often enough to
// look at the grace.
static bool WriteToDevice(PrinterStream &stream, int fd, const unsigned char *data, size_t length) {
    while (length > 0) {
        if (GraceOver(stream))
            return Cut(stream);
        const ssize_t put = write(fd, data, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno == EAGAIN) {  // a descriptor set not to block: wait as a write would
            struct pollfd ready = {fd, POLLOUT, 0};
            poll(&ready, 1, int(kCancelNudgeMs));
            continue;
        }
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return Failed(stream);
        }
        data += put;
        length -= size_t(put);
        stream.bytes += uint64_t(put);
    }
    return true;
}

bool outputarray(const unsigned char *data, int buffLength) {
    // The byte sink is the driver's: its line names the driver's file.
    static thread_local VexoLogSite site = {"rastertovexo.cpp", "outputarray", __LINE__, "INFO  "};
    static thread_local auto values = VexoLogValuesOf(buffLength);
    if (lfd)
        VexoLogAt(*lfd, site, values, "rastertovexo::outputarray() buffLength = %d", buffLength);

    PrinterStream &stream = g_printerStream;
    if (stream.failed || stream.cut)
        return false;  // the back end is gone, or the cancel's grace is over: write nothing more
    if (!stream.out)
        stream.out = stdout;
    const size_t length = size_t(buffLength > 0 ? buffLength : 0);
    // A stream of the process's own (in memory) is written through the C library.
    const int fd = fileno(stream.out);
    if (fd >= 0)
        return fflush(stream.out) == 0 ? WriteToDevice(stream, fd, data, length) : Failed(stream);
    if (length > 0 && fwrite(data, 1, length, stream.out) != length)
        return Failed(stream);
    if (fflush(stream.out) != 0)
        return Failed(stream);
    stream.bytes += length;
    return true;
}
