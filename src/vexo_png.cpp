/*
 * Encodes a decoded page as a 1-bit PNG through libpng, either into a string or into a file at a
 * path. Both entry points first refuse a page without lines or width, then open a stream (an
 * in-memory one for the string), let the same row writer fill it, and close it before judging the
 * result. Failure text travels in a std::string that libpng's error callback fills before it jumps
 * out of the encoder.
 */
#include "vexo_png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexo {

namespace {

bool Fail(std::string *error, const std::string &why) {
    if (error)
        *error = why;
    return false;
}

// libpng requires its error handler not to return. The message is copied first because the jump
// abandons the calls in between.
void OnPngError(png_structp png, png_const_charp message) {
    static_cast<std::string *>(png_get_error_ptr(png))->assign(message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Encodes the page into an open file. Kept free of objects with destructors,
// since libpng reports errors by a long jump back into this frame.
bool WritePngRows(FILE *file, const DecodedPage &page, std::string *why) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, why, OnPngError, OnPngWarning);
    if (!png)
        return Fail(why, "libpng could not start");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return Fail(why, "libpng could not start");
    }
    // Set once both structs exist, so one cleanup serves the libpng errors raised below. Neither
    // pointer changes afterwards, so both still hold after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, page.lineBytes * 8, page.lines, 1, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // In PNG a 1-bit gray 0 is black; in the bitmap a set bit is a (black) dot.
    png_set_invert_mono(png);
    for (unsigned line = 0; line < page.lines; line++)
        png_write_row(png, page.bitmap.data() + size_t(line) * page.lineBytes);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

namespace {

bool HasImage(const DecodedPage &page, std::string *error) {
    if (page.lines == 0)
        return Fail(error, "page has no print lines, so no image");
    if (page.lineBytes == 0)
        return Fail(error, "page has a line width of 0, so no image");
    return true;
}

}  // namespace

bool EncodePng(const DecodedPage &page, std::string *png, std::string *error) {
    if (!HasImage(page, error))
        return false;
    char *buffer = nullptr;
    size_t size = 0;
    FILE *file = open_memstream(&buffer, &size);
    if (!file)
        return Fail(error, std::string("no memory for the image: ") + std::strerror(errno));
    std::string why;
    const bool written = WritePngRows(file, page, &why);
    // A memory stream settles buffer and size only on a flush or close, so closing has to come
    // before they are read.
    const bool closed = std::fclose(file) == 0;
    if (written && closed)
        png->assign(buffer, size);
    std::free(buffer);
    if (!closed && written)
        why = "no memory for the image";
    return (written && closed) || Fail(error, why);
}

bool WritePng(const DecodedPage &page, const std::string &path, std::string *error) {
    if (!HasImage(page, error))
        return false;
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return Fail(error, "cannot create " + path + ": " + std::strerror(errno));
    std::string why;
    bool written = WritePngRows(file, page, &why);
    // Closing flushes buffered bytes and can be the first step to notice a full disk. If encoding
    // already failed, its message is kept.
    if (std::fclose(file) != 0 && written) {
        written = false;
        why = std::string("cannot write ") + std::strerror(errno);
    }
    if (written)
        return true;
    std::remove(path.c_str());
    return Fail(error, path + ": " + why);
}

}  // namespace vexo
