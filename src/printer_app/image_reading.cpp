#include "image_reading.h"

#include <png.h>
#include <setjmp.h>
// libjpeg's headers need size_t and FILE declared before them.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "greyscale.h"

namespace vexoapp {

uint8_t OnWhite(uint8_t grey, uint8_t alpha) {
    return uint8_t((unsigned(grey) * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

namespace {

uint8_t RgbLuminance(const unsigned char *rgb) {
    uint8_t grey;
    PixelsToGrey(GreyFormat::kRgb8, rgb, 1, &grey);
    return grey;
}

bool Fail(JobText *error, const JobText &why) {
    *error = why;
    return false;
}

// ---------------------------------------------------------------------------
// PNG

struct PngSource {
    const unsigned char *data;
    size_t size;
    size_t offset;
    std::string error;  // libpng's message when it gave up
};

void PngRead(png_structp png, png_bytep out, size_t count) {
    PngSource *source = static_cast<PngSource *>(png_get_io_ptr(png));
    if (source->size - source->offset < count)
        png_error(png, "the file ends early, inside the image");
    memcpy(out, source->data + source->offset, count);
    source->offset += count;
}

[[noreturn]] void PngFail(png_structp png, png_const_charp message) {
    static_cast<PngSource *>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

// Warnings are about chunks that are dropped (an ancillary chunk with a bad
// checksum, for one); the picture itself is whole.
void PngWarn(png_structp, png_const_charp) {}

// One row of 8-bit grey, grey and alpha, RGB or RGBA pixels as luminance on white.
void PngRowToGrey(const png_byte *row, unsigned channels, unsigned width, uint8_t *grey) {
    for (unsigned x = 0; x < width; x++, row += channels) {
        switch (channels) {
            case 1:
                grey[x] = row[0];
                break;
            case 2:
                grey[x] = OnWhite(row[0], row[1]);
                break;
            case 3:
                grey[x] = RgbLuminance(row);
                break;
            default:
                grey[x] = OnWhite(RgbLuminance(row), row[3]);
                break;
        }
    }
}

// The decoding proper, between libpng's setjmp and its longjmp: its locals
// are plain values, and what it fills is owned by the caller.
bool DecodePng(png_structp png, png_infop info, GreyImage *image, std::vector<png_byte> *raw,
               std::vector<png_bytep> *rows, std::string *tooLarge) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (size_t(width) * height > kMaxImagePixels) {
        *tooLarge = std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return false;
    }
    // Every layout to 8-bit grey, grey and alpha, RGB or RGBA.
    png_set_expand(png);
    png_set_scale_16(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const unsigned channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);

    image->width = width;
    image->height = height;
    image->ppi = png_get_x_pixels_per_inch(png, info);
    image->pixels.resize(size_t(width) * height);
    // An interlaced image is whole only after its last pass; any other is
    // taken a row at a time.
    const bool interlaced = passes > 1;
    raw->resize(rowBytes * (interlaced ? height : 1));
    if (interlaced) {
        rows->resize(height);
        for (png_uint_32 y = 0; y < height; y++)
            (*rows)[y] = raw->data() + rowBytes * y;
        png_read_image(png, rows->data());
    }
    for (png_uint_32 y = 0; y < height; y++) {
        png_bytep row = interlaced ? (*rows)[y] : raw->data();
        if (!interlaced)
            png_read_row(png, row, nullptr);
        PngRowToGrey(row, channels, width, image->pixels.data() + size_t(width) * y);
    }
    return true;
}

bool ReadPng(const std::string &bytes, GreyImage *image, JobText *error) {
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    if (bytes.size() < 8 || png_sig_cmp(data, 0, 8) != 0)
        return Fail(error, "it is not a PNG image (it does not begin as one does)");
    PngSource source{data, bytes.size(), 8, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, PngFail, PngWarn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Fail(error, "there is not enough memory to read it");
    }
    png_set_read_fn(png, &source, PngRead);
    png_set_sig_bytes(png, 8);
    std::vector<png_byte> raw;
    std::vector<png_bytep> rows;
    std::string tooLarge;
    const bool ok = DecodePng(png, info, image, &raw, &rows, &tooLarge);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!tooLarge.empty())
        return Fail(error,
                    JobText("the image is too large to print (%s)", {JobText::Value(tooLarge)}));
    if (!ok)
        return Fail(error, JobText("the PNG image is damaged or cut short (%s)",
                                   {JobText::Value(source.error)}));
    return true;
}

// ---------------------------------------------------------------------------
// JPEG

struct JpegErrors {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegFail(j_common_ptr jpeg) {
    JpegErrors *errors = reinterpret_cast<JpegErrors *>(jpeg->err);
    (*jpeg->err->format_message)(jpeg, errors->message);
    longjmp(errors->jump, 1);
}

// libjpeg goes on after damaged or missing data with grey in its place, and
// says so in a warning: such a picture is not the one sent, so a warning ends
// the reading. Only bytes between two segments leave the picture whole.
void JpegMessage(j_common_ptr jpeg, int level) {
    if (level < 0 && jpeg->err->msg_code != JWRN_EXTRANEOUS_DATA)
        JpegFail(jpeg);
}

// CMYK as light that each ink leaves: Adobe's files store it inverted (255 no
// ink), others as ink (0 none).
uint8_t CmykLuminance(const JSAMPLE *cmyk, bool inverted) {
    unsigned light[4];
    for (unsigned i = 0; i < 4; i++)
        light[i] = inverted ? cmyk[i] : 255u - cmyk[i];
    const unsigned char rgb[3] = {uint8_t((light[0] * light[3] + 127) / 255),
                                  uint8_t((light[1] * light[3] + 127) / 255),
                                  uint8_t((light[2] * light[3] + 127) / 255)};
    return RgbLuminance(rgb);
}

void JpegRowToGrey(const JSAMPLE *row, const jpeg_decompress_struct &jpeg, uint8_t *grey) {
    const unsigned width = jpeg.output_width;
    switch (jpeg.out_color_space) {
        case JCS_GRAYSCALE:
            memcpy(grey, row, width);
            break;
        case JCS_CMYK:
            for (unsigned x = 0; x < width; x++)
                grey[x] = CmykLuminance(row + 4 * size_t(x), jpeg.saw_Adobe_marker);
            break;
        default:
            PixelsToGrey(GreyFormat::kRgb8, row, width, grey);
            break;
    }
}

unsigned JpegPpi(const jpeg_decompress_struct &jpeg, unsigned scale) {
    switch (jpeg.density_unit) {
        case 1:  // dots per inch
            return jpeg.X_density / scale;
        case 2:  // dots per centimetre
            return unsigned(jpeg.X_density * 254u / 100u) / scale;
        default:
            return 0;
    }
}

// Sets the output size: the image's own, or the first of a half, a quarter
// and an eighth of it that is held. False when even an eighth is too large.
bool ScaleJpeg(jpeg_decompress_struct *jpeg) {
    jpeg->scale_num = 1;
    for (unsigned denominator = 1; denominator <= 8; denominator *= 2) {
        jpeg->scale_denom = denominator;
        jpeg_calc_output_dimensions(jpeg);
        if (size_t(jpeg->output_width) * jpeg->output_height <= kMaxImagePixels)
            return true;
    }
    return false;
}

bool DecodeJpeg(jpeg_decompress_struct *jpeg, JpegErrors *errors, const std::string &bytes,
                GreyImage *image, std::vector<JSAMPLE> *row, bool *tooLarge) {
    if (setjmp(errors->jump))
        return false;
    jpeg_mem_src(jpeg, reinterpret_cast<const unsigned char *>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(jpeg, TRUE);
    switch (jpeg->jpeg_color_space) {
        case JCS_GRAYSCALE:
            jpeg->out_color_space = JCS_GRAYSCALE;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            jpeg->out_color_space = JCS_CMYK;
            break;
        default:
            jpeg->out_color_space = JCS_RGB;
            break;
    }
    if (!ScaleJpeg(jpeg)) {
        *tooLarge = true;
        return false;
    }
    jpeg_start_decompress(jpeg);
    image->width = jpeg->output_width;
    image->height = jpeg->output_height;
    image->ppi = JpegPpi(*jpeg, jpeg->scale_denom);
    image->pixels.resize(size_t(image->width) * image->height);
    row->resize(size_t(image->width) * unsigned(jpeg->output_components));
    while (jpeg->output_scanline < jpeg->output_height) {
        const unsigned y = jpeg->output_scanline;
        JSAMPROW rows[1] = {row->data()};
        if (jpeg_read_scanlines(jpeg, rows, 1) != 1)
            return false;
        JpegRowToGrey(row->data(), *jpeg, image->pixels.data() + size_t(image->width) * y);
    }
    // What follows the last row (the end marker) is not read: the picture is whole.
    return true;
}

bool ReadJpeg(const std::string &bytes, GreyImage *image, JobText *error) {
    jpeg_decompress_struct jpeg;
    JpegErrors errors;
    errors.message[0] = 0;
    jpeg.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegFail;
    errors.manager.emit_message = JpegMessage;
    jpeg_create_decompress(&jpeg);
    std::vector<JSAMPLE> row;
    bool tooLarge = false;
    const bool ok = DecodeJpeg(&jpeg, &errors, bytes, image, &row, &tooLarge);
    jpeg_destroy_decompress(&jpeg);
    if (tooLarge)
        return Fail(error, "the image is too large to print");
    if (!ok)
        return Fail(error, JobText("it is not a JPEG image, or a damaged or cut one (%s)",
                                   {JobText::Value(errors.message)}));
    return true;
}

// ---------------------------------------------------------------------------
// Placement

// For every dot of a run of `dots`, the image pixel it takes when `pixels`
// pixels are scaled to `size` dots starting at `start`, or -1 outside the
// image. Enlarged, the pixel nearest to the dot's centre, so that every pixel
// becomes a block of even size. Reduced, as PAPPL reduces its own images (a
// label printed before stays the same): the remainder of pixels over dots is
// split between the two ends, and each dot takes the first pixel it covers.
std::vector<int64_t> PixelOfDots(unsigned dots, int64_t start, uint64_t size, unsigned pixels) {
    std::vector<int64_t> pixel(dots, -1);
    const uint64_t halfRemainder = (pixels % size) / 2;
    for (unsigned dot = 0; dot < dots; dot++) {
        const int64_t offset = int64_t(dot) - start;
        if (offset < 0 || uint64_t(offset) >= size)
            continue;
        const uint64_t along = uint64_t(offset) * pixels;
        if (pixels <= size)
            pixel[dot] = int64_t((2 * along + pixels) / (2 * size));
        else
            pixel[dot] = along < halfRemainder ? 0 : int64_t((along - halfRemainder) / size);
    }
    return pixel;
}

}  // namespace

bool ReadImage(ImageKind kind, const std::string &bytes, GreyImage *image, JobText *error) {
    *image = GreyImage();
    const bool ok =
        kind == ImageKind::kPng ? ReadPng(bytes, image, error) : ReadJpeg(bytes, image, error);
    if (ok && (image->width == 0 || image->height == 0))
        return Fail(error, "the image has no pixels");
    return ok;
}

std::vector<uint8_t> PlaceImage(const GreyImage &image, unsigned width, unsigned height,
                                unsigned dpi, Scaling scaling) {
    std::vector<uint8_t> page(size_t(width) * height, 255);
    if (image.width == 0 || image.height == 0 || width == 0 || height == 0)
        return page;
    // The image's size at its own resolution, in dots.
    const uint64_t ppi = image.ppi ? image.ppi : dpi;
    const uint64_t ownWidth = std::max<uint64_t>(1, image.width * uint64_t(dpi) / ppi);
    const uint64_t ownHeight = std::max<uint64_t>(1, image.height * uint64_t(dpi) / ppi);
    if (scaling == Scaling::kAuto)
        scaling =
            image.ppi && ownWidth <= width && ownHeight <= height ? Scaling::kNone : Scaling::kFit;
    uint64_t xsize = ownWidth, ysize = ownHeight;
    if (scaling != Scaling::kNone) {
        // The label's width first; its height where that is too tall (fit) or too short (fill).
        xsize = width;
        ysize = uint64_t(image.height) * width / image.width;
        if ((scaling == Scaling::kFit) == (ysize > height)) {
            ysize = height;
            xsize = uint64_t(image.width) * height / image.height;
        }
        xsize = std::max<uint64_t>(1, xsize);
        ysize = std::max<uint64_t>(1, ysize);
    }
    const std::vector<int64_t> columns =
        PixelOfDots(width, (int64_t(width) - int64_t(xsize)) / 2, xsize, image.width);
    const std::vector<int64_t> rows =
        PixelOfDots(height, (int64_t(height) - int64_t(ysize)) / 2, ysize, image.height);
    for (unsigned y = 0; y < height; y++) {
        if (rows[y] < 0)
            continue;
        const uint8_t *source = image.pixels.data() + size_t(rows[y]) * image.width;
        uint8_t *dots = page.data() + size_t(y) * width;
        for (unsigned x = 0; x < width; x++)
            if (columns[x] >= 0)
                dots[x] = source[columns[x]];
    }
    return page;
}

}  // namespace vexoapp
