/*
 * Holds the printer stream and the log as globals that OpenStreams sets and CloseStreams unsets;
 * neither FILE is closed here. In between, outputarray writes to them, and its first failure
 * sticks until the next OpenStreams.
 */
#include "streams.h"

#include <cerrno>

VexoLog *lfd = nullptr;
PrinterStream g_printerStream;

void OpenStreams(FILE *out, VexoLog *log) {
    g_printerStream = PrinterStream{};
    g_printerStream.out = out;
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

bool outputarray(const unsigned char *data, int buffLength) {
    // The byte sink is the driver's: its line names the driver's file.
    static thread_local VexoLogSite site = {"rastertovexo.cpp", "outputarray", __LINE__, "INFO  "};
    static thread_local auto values = VexoLogValuesOf(buffLength);
    if (lfd)
        VexoLogAt(*lfd, site, values, "rastertovexo::outputarray() buffLength = %d", buffLength);

    PrinterStream &stream = g_printerStream;
    if (stream.failed)
        return false;  // the back end is gone: write nothing more
    if (!stream.out)
        stream.out = stdout;
    if (buffLength > 0 && fwrite(data, 1, size_t(buffLength), stream.out) != size_t(buffLength))
        return Failed(stream);
    if (fflush(stream.out) != 0)
        return Failed(stream);
    // Reached only after a good flush, so a chunk that failed is not counted, even if part of it
    // went out.
    stream.bytes += uint64_t(buffLength > 0 ? buffLength : 0);
    return true;
}
