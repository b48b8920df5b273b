/*
 * Draws a fixed label from a formula and writes it as an 8-bit grey PNG. TestPage supplies the
 * spool directory, WriteTestPage makes the file there, and WritePng asks IsDot about each pixel.
 * On success the caller's buffer holds the path.
 */
#include "test_page.h"

#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "app_system.h"
#include "label_settings.h"

namespace vexoapp {

namespace {

constexpr unsigned kWidth = kHeadDots;  // 48 mm
constexpr unsigned kHeight = 240;       // 30 mm

// A frame two millimetres in, a row of bars of growing width, and a
// chequerboard: every dot column and the feed show on the label.
bool IsDot(unsigned x, unsigned y) {
    const bool frame = (x >= 16 && x < 20) || (x >= kWidth - 20 && x < kWidth - 16) ||
                       (y >= 16 && y < 20) || (y >= kHeight - 20 && y < kHeight - 16);
    const bool inFrame = x >= 16 && x < kWidth - 16 && y >= 16 && y < kHeight - 16;
    // Bars start every 19 dots and widen by one dot every second bar: 1, 1, 2, 2, up to 8, 8.
    const bool bars = y >= 40 && y < 120 && x >= 40 && x < 344 && (x - 40) % 19 < (x - 40) / 38 + 1;
    const bool board = y >= 140 && y < 200 && x >= 40 && x < 344 && ((x / 8 + y / 8) % 2 == 0);
    // Clips the frame's strips, which alone would run on to the label's edges.
    return inFrame && (frame || bars || board);
}

bool WritePng(int fd) {
    FILE *file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A libpng error jumps back here and leaves ok false.
    bool ok = png && info && !setjmp(png_jmpbuf(png));
    if (ok) {
        png_init_io(png, file);
        png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // 203 / 0.0254 m gives 7992 dots per metre.
        png_set_pHYs(png, info, 7992, 7992, PNG_RESOLUTION_METER);  // 203 dpi
        png_write_info(png, info);
        std::vector<png_byte> row(kWidth);
        for (unsigned y = 0; y < kHeight; y++) {
            for (unsigned x = 0; x < kWidth; x++)
                row[x] = IsDot(x, y) ? 0 : 255;
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    // Closing comes first, so it happens even after a failure, and a failed last flush counts too.
    return fclose(file) == 0 && ok;
}

}  // namespace

const char *WriteTestPage(const std::string &directory, char *buffer, size_t size) {
    if (snprintf(buffer, size, "%s/test-page-XXXXXX.png", directory.c_str()) >= int(size))
        return nullptr;
    // The 4 is the length of ".png", which follows the replaced X's.
    const int fd = mkstemps(buffer, 4);
    if (fd < 0)
        return nullptr;
    if (WritePng(fd))
        return buffer;
    unlink(buffer);
    return nullptr;
}

const char *TestPage(pappl_printer_t *, char *buffer, size_t size) {
    return WriteTestPage(SpoolDirectory(), buffer, size);
}

}  // namespace vexoapp
