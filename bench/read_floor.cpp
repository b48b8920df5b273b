// The read floor: every page header and pixel line of a raster stream read
// through libcups and thrown away. Nothing is converted, so the time this
// takes is the least any filter reading the same stream can take.
//
//   vexo_read_floor [--fd] [FILE]
//
// By default the stream is read as the filter reads it: its rows
// (src/raster_rows, libcups for the headers and uncompressed rows) through its
// read callback and buffer (src/raster_input). --fd hands libcups the bare
// descriptor and reads every row by libcups instead, which costs one read(2)
// per pixel line on uncompressed raster. Without FILE the
// stream is read from standard input. The counts go to standard output.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "raster_input.h"
#include "raster_rows.h"

namespace {

struct Totals {
    unsigned long pages = 0;
    unsigned long lines = 0;
    unsigned long shortLines = 0;
};

// Reads the stream the way the filter's page loop does: one header, then one
// call per pixel line; a header with no lines or no bytes ends the job.
template <typename ReadHeader, typename ReadRow>
Totals ReadAll(ReadHeader readHeader, ReadRow readRow) {
    Totals totals;
    cups_page_header2_t header;
    std::vector<unsigned char> line;
    while (readHeader(&header) && header.cupsHeight && header.cupsBytesPerLine) {
        totals.pages++;
        line.resize(header.cupsBytesPerLine);
        for (unsigned y = 0; y < header.cupsHeight; y++, totals.lines++)
            if (!readRow(line.data(), header.cupsBytesPerLine))
                totals.shortLines++;
    }
    return totals;
}

Totals ReadByLibcups(int fd) {
    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    if (!ras)
        return {};
    const Totals totals = ReadAll(
        [ras](cups_page_header2_t *header) { return cupsRasterReadHeader2(ras, header) != 0; },
        [ras](unsigned char *line, unsigned bytes) {
            return cupsRasterReadPixels(ras, line, bytes) == bytes;
        });
    cupsRasterClose(ras);
    return totals;
}

Totals ReadAsTheFilter(int fd) {
    static RasterInput input;
    static volatile sig_atomic_t never = 0;  // no cancel, but its test costs as in the filter
    OpenRasterInput(&input, fd, &never);
    RasterRows rows(ReadRaster, &input);
    if (!rows.Open())
        return {};
    return ReadAll([&rows](cups_page_header2_t *header) { return rows.ReadHeader(header); },
                   [&rows](unsigned char *line, unsigned) { return rows.ReadRow(line); });
}

}  // namespace

int main(int argc, char *argv[]) {
    bool bareDescriptor = argc > 1 && strcmp(argv[1], "--fd") == 0;
    int first = bareDescriptor ? 2 : 1;
    if (argc > first + 1) {
        fprintf(stderr, "usage: vexo_read_floor [--fd] [FILE]\n");
        return 2;
    }
    int fd = argc > first ? open(argv[first], O_RDONLY) : 0;
    if (fd < 0) {
        perror(argv[first]);
        return 1;
    }
    const Totals totals = bareDescriptor ? ReadByLibcups(fd) : ReadAsTheFilter(fd);
    if (totals.pages == 0)
        fprintf(stderr, "vexo_read_floor: no page read from the raster stream\n");
    if (fd != 0)
        close(fd);
    printf("pages %lu lines %lu short %lu\n", totals.pages, totals.lines, totals.shortLines);
    return totals.pages ? 0 : 1;
}
