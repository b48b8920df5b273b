// Raster input: libcups reads the stream through ReadRaster, over a buffer
// of its own, so that a whole job takes a few hundred read calls instead of
// one per pixel line. The filter and the benchmark's read floor share it.
#ifndef VEXO_RASTER_INPUT_H
#define VEXO_RASTER_INPUT_H

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

struct RasterInput {
    int fd;
    volatile sig_atomic_t const *cancel;  // once set, the stream ends: nothing more is read
    uint64_t delivered;                   // bytes handed to libcups so far
    size_t pos;
    size_t len;
    unsigned char sync[4];  // the stream's first bytes: its version
    size_t syncBytes;
    unsigned char buf[1 << 16];
};

// Starts reading descriptor fd; cancel is a flag that the cancel signals' handler sets.
void OpenRasterInput(RasterInput *in, int fd, volatile sig_atomic_t const *cancel);

// The read callback for cupsRasterOpenIO, with a RasterInput as its context.
ssize_t ReadRaster(void *ctx, unsigned char *buffer, size_t length);

// Whether the stream began with a version-1 sync word, in either byte order.
bool IsVersion1(const RasterInput &in);

#endif
