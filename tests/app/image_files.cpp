/*
 * Draws grey test pictures and encodes them in memory as PNG or JPEG, and wraps object bodies into
 * a PDF. A picture holds one grey byte a pixel, row by row, and the encoders turn each grey into
 * the samples of the wanted layout. LevelsOf links drawing and PNG encoding: a picture drawn with
 * that many levels fits the layout without loss and leaves a sample free for transparency. Samples
 * and SetTransparency must agree on which sample that is.
 */
#include "image_files.h"

#include <jpeglib.h>
#include <png.h>
#include <setjmp.h>

#include <cstdio>
#include <cstdlib>

namespace vexoapptest {

namespace {

// Spreads the indexes evenly from 0 to 255: four levels give 0, 85, 170 and 255. There must be at
// least two levels, as it divides by levels - 1.
uint8_t Level(unsigned index, unsigned levels) {
    return uint8_t(index * 255 / (levels - 1));
}

}  // namespace

Picture LabelPicture(unsigned width, unsigned height, unsigned levels) {
    Picture picture{width, height, std::vector<uint8_t>(size_t(width) * height)};
    for (unsigned y = 0; y < height; y++)
        for (unsigned x = 0; x < width; x++) {
            // A frame four pixels wide in the darkest level surrounds three bands: stripes of the
            // two extreme levels, a ramp through the levels, and diagonal steps of 8-pixel
            // squares. The ramp's index stays below levels because x is below width: at width 100
            // with 4 levels, x = 50 gives 2.
            unsigned index;
            if (x < 4 || y < 4 || x + 4 >= width || y + 4 >= height)
                index = 0;
            else if (y < height / 3)
                index = (x / 6) % 2 ? levels - 1 : 0;
            else if (y < 2 * height / 3)
                index = x * levels / width;
            else
                index = (x / 8 + y / 8) % levels;
            picture.pixels[size_t(y) * width + x] = Level(index, levels);
        }
    return picture;
}

Picture NoisyPicture(unsigned width, unsigned height) {
    Picture picture = LabelPicture(width, height, 256);
    // A fixed start gives the same noise on every run.
    uint32_t state = 7;
    for (uint8_t &grey : picture.pixels) {
        state = state * 1103515245u + 12345u;
        // Uses bits 16 to 21, as the lowest bits of such a generator repeat after short periods.
        // Changing the low six bits moves a grey by at most 63.
        grey = uint8_t(grey ^ ((state >> 16) & 0x3f));
    }
    return picture;
}

// A checkerboard of 16-pixel squares, black and white only. The product is 0 in the top 48 rows
// and the left 32 columns; beyond them it flips some squares, so the pattern is not regular. At x
// = 32, y = 48 the sum is 2 + 3 + 1 = 6, which is black.
Picture BlockPicture(unsigned width, unsigned height) {
    Picture picture{width, height, std::vector<uint8_t>(size_t(width) * height)};
    for (unsigned y = 0; y < height; y++)
        for (unsigned x = 0; x < width; x++)
            picture.pixels[size_t(y) * width + x] =
                (x / 16 + y / 16 + (y / 48) * (x / 32)) % 2 ? 255 : 0;
    return picture;
}

std::vector<PngLayout> PngLayouts() {
    const int kGrey = PNG_COLOR_TYPE_GRAY, kPalette = PNG_COLOR_TYPE_PALETTE,
              kRgb = PNG_COLOR_TYPE_RGB, kGreyAlpha = PNG_COLOR_TYPE_GRAY_ALPHA,
              kRgba = PNG_COLOR_TYPE_RGB_ALPHA;
    // After the depth come interlaced and transparentWhite. The alpha types have no
    // transparentWhite entry, since PNG allows no tRNS chunk with them.
    return {
        {"grey-1", kGrey, 1},
        {"grey-2", kGrey, 2},
        {"grey-4", kGrey, 4},
        {"grey-8", kGrey, 8},
        {"grey-16", kGrey, 16},
        {"grey-2-transparent", kGrey, 2, false, true},
        {"grey-8-transparent", kGrey, 8, false, true},
        {"grey-16-transparent", kGrey, 16, false, true},
        {"palette-1", kPalette, 1},
        {"palette-2", kPalette, 2},
        {"palette-4", kPalette, 4},
        {"palette-8", kPalette, 8},
        {"palette-2-transparent", kPalette, 2, false, true},
        {"palette-8-transparent", kPalette, 8, false, true},
        {"rgb-8", kRgb, 8},
        {"rgb-16", kRgb, 16},
        {"rgb-8-transparent", kRgb, 8, false, true},
        {"rgb-16-transparent", kRgb, 16, false, true},
        {"grey-alpha-8", kGreyAlpha, 8},
        {"grey-alpha-16", kGreyAlpha, 16},
        {"rgba-8", kRgba, 8},
        {"rgba-16", kRgba, 16},
        {"grey-1-interlaced", kGrey, 1, true},
        {"grey-8-interlaced", kGrey, 8, true},
        {"palette-4-interlaced", kPalette, 4, true},
        {"rgb-16-interlaced", kRgb, 16, true},
        {"rgba-8-interlaced", kRgba, 8, true},
    };
}

// The counts 2, 4, 16 and 256 are each one more than a divisor of 255, so the greys from Level
// convert to samples without rounding. At 16 bits the samples are multiples of 257, which leaves 1
// free even with all 256 levels.
unsigned LevelsOf(const PngLayout &layout) {
    if (layout.colorType == PNG_COLOR_TYPE_PALETTE)
        // One palette entry is left for the transparent colour.
        return layout.transparentWhite ? (layout.depth == 8 ? 16 : 2) : 1u << layout.depth;
    // With two levels the samples would be 0 and 3 at depth 2, so 1 is free for the transparent
    // value.
    if (layout.depth < 8)
        return layout.transparentWhite ? 2 : 1u << layout.depth;
    // An 8-bit transparent value must be a sample no level uses.
    return layout.depth == 8 && layout.transparentWhite ? 16 : 256;
}

namespace {

bool HasAlpha(const PngLayout &layout) {
    return layout.colorType & PNG_COLOR_MASK_ALPHA;
}

unsigned Channels(const PngLayout &layout) {
    switch (layout.colorType) {
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:
            return 1;
    }
}

// The samples of one pixel of the layout (a palette index for a palette).
std::vector<unsigned> Samples(const PngLayout &layout, uint8_t grey) {
    const unsigned levels = LevelsOf(layout), maxSample = (1u << layout.depth) - 1;
    // White is the grey that turns transparent. The sample under it is black or nearly so, so a
    // reader that ignores transparency shows a dark pixel where one that draws over white shows
    // the right one.
    const bool transparent = grey == 255 && (layout.transparentWhite || HasAlpha(layout));
    // The index after the last grey is the entry SetTransparency adds. With 16 levels, grey 34
    // becomes index 2 and white becomes 16.
    if (layout.colorType == PNG_COLOR_TYPE_PALETTE)
        return {transparent ? levels : grey * (levels - 1) / 255};
    // The transparent value of a layout without alpha is 1, which no level uses.
    const unsigned sample = transparent ? (HasAlpha(layout) ? 0 : 1) : grey * maxSample / 255;
    // Colour channels are equal, so the pixel stays grey. In 8-bit RGBA, grey 100 becomes 100,
    // 100, 100, 255 and white becomes four zeros.
    std::vector<unsigned> samples(Channels(layout), sample);
    if (HasAlpha(layout))
        samples.back() = transparent ? 0 : maxSample;
    return samples;
}

// PNG stores 16-bit samples high byte first. Smaller depths take a whole byte here and are packed
// by libpng.
void AppendSample(std::vector<png_byte> *row, unsigned sample, int depth) {
    if (depth == 16)
        row->push_back(png_byte(sample >> 8));
    row->push_back(png_byte(sample));
}

void SetTransparency(png_structp png, png_infop info, const PngLayout &layout) {
    if (layout.colorType == PNG_COLOR_TYPE_PALETTE) {
        // The entries come from the same Level as the pictures, so an index leads back to the grey
        // it was made from.
        const unsigned levels = LevelsOf(layout);
        std::vector<png_color> palette(levels + (layout.transparentWhite ? 1 : 0));
        for (unsigned i = 0; i < levels; i++)
            palette[i].red = palette[i].green = palette[i].blue = Level(i, levels);
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
        if (layout.transparentWhite) {
            std::vector<png_byte> alpha(palette.size(), 255);
            alpha.back() = 0;  // the last entry: black, transparent
            png_set_tRNS(png, info, alpha.data(), int(alpha.size()), nullptr);
        }
    } else if (layout.transparentWhite) {
        // Must equal the sample that Samples writes for white. All fields are set, as the colour
        // type decides whether the grey or the three colours count.
        png_color_16 value{};
        value.gray = value.red = value.green = value.blue = 1;
        png_set_tRNS(png, info, nullptr, 0, &value);
    }
}

void PngToString(png_structp png, png_bytep data, size_t size) {
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<char *>(data), size);
}

}  // namespace

std::string EncodePng(const PngLayout &layout, const Picture &picture, unsigned ppi) {
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::vector<png_byte>> rows(picture.height);
    std::vector<png_bytep> pointers(picture.height);
    // libpng's default error handling jumps back here, so this comes before the calls that set up
    // and write the file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        abort();  // the test's own files are always written
    }
    png_set_write_fn(png, &bytes, PngToString, nullptr);
    png_set_IHDR(png, info, picture.width, picture.height, layout.depth, layout.colorType,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Needs the colour type from IHDR to be set, and must come before png_write_info, which writes
    // the palette and transparency chunks.
    SetTransparency(png, info, layout);
    // The chunk counts pixels per metre, so this is ppi / 0.0254, rounded: 300 gives 3000127 / 254
    // = 11811. With 0 the file states no resolution.
    if (ppi)
        png_set_pHYs(png, info, (ppi * 10000 + 127) / 254, (ppi * 10000 + 127) / 254,
                     PNG_RESOLUTION_METER);
    png_write_info(png, info);
    if (layout.depth < 8)
        png_set_packing(png);  // rows of one sample a byte
    for (unsigned y = 0; y < picture.height; y++) {
        for (unsigned x = 0; x < picture.width; x++)
            for (unsigned sample : Samples(layout, picture.At(x, y)))
                AppendSample(&rows[y], sample, layout.depth);
        // Taken once the row is full, since growing the vector could move its data. All rows are
        // kept, as interlacing goes over the picture in several passes.
        pointers[y] = rows[y].data();
    }
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

std::vector<JpegCase> JpegCases() {
    return {{"grey", JpegLayout::kGrey},
            {"rgb", JpegLayout::kRgb},
            {"cmyk-adobe", JpegLayout::kCmykAdobe},
            {"cmyk-plain", JpegLayout::kCmykPlain}};
}

std::string EncodeJpeg(JpegLayout layout, const Picture &picture, unsigned ppi) {
    jpeg_compress_struct jpeg;
    jpeg_error_mgr errors;
    jpeg.err = jpeg_std_error(&errors);  // exits on an error: the test's files are always written
    jpeg_create_compress(&jpeg);
    unsigned char *data = nullptr;
    unsigned long size = 0;
    // The library allocates the buffer and may replace it as it grows, so data and size are final
    // only after jpeg_finish_compress, and the buffer is freed here.
    jpeg_mem_dest(&jpeg, &data, &size);
    jpeg.image_width = picture.width;
    jpeg.image_height = picture.height;
    const bool cmyk = layout == JpegLayout::kCmykAdobe || layout == JpegLayout::kCmykPlain;
    jpeg.input_components = layout == JpegLayout::kGrey ? 1 : cmyk ? 4 : 3;
    jpeg.in_color_space = layout == JpegLayout::kGrey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    // Derives its settings from in_color_space, so that is set before it and the changes come
    // after.
    jpeg_set_defaults(&jpeg);
    if (cmyk)
        jpeg_set_colorspace(&jpeg, JCS_CMYK);
    // Follows jpeg_set_colorspace, which turns the marker on for CMYK; the plain layout has to go
    // without it.
    jpeg.write_Adobe_marker = layout == JpegLayout::kCmykAdobe;
    jpeg_set_quality(&jpeg, 100, TRUE);
    // Keeps every component at full resolution, where the default for colour would halve the
    // chroma each way.
    for (int i = 0; i < jpeg.num_components; i++)
        jpeg.comp_info[i].h_samp_factor = jpeg.comp_info[i].v_samp_factor = 1;
    if (ppi) {
        // Unit 1 means dots per inch.
        jpeg.density_unit = 1;
        jpeg.X_density = jpeg.Y_density = uint16_t(ppi);
    }
    jpeg_start_compress(&jpeg, TRUE);
    std::vector<JSAMPLE> row(size_t(picture.width) * unsigned(jpeg.input_components));
    for (unsigned y = 0; y < picture.height; y++) {
        for (unsigned x = 0; x < picture.width; x++) {
            const uint8_t grey = picture.At(x, y);
            JSAMPLE *pixel = row.data() + size_t(x) * unsigned(jpeg.input_components);
            // Both CMYK forms carry the grey in K alone: grey 200 is stored as 255, 255, 255, 200
            // here and as 0, 0, 0, 55 in the plain form.
            if (layout == JpegLayout::kCmykAdobe) {  // no colour ink, K inverted
                pixel[0] = pixel[1] = pixel[2] = 255;
                pixel[3] = grey;
            } else if (layout == JpegLayout::kCmykPlain) {  // K as ink
                pixel[0] = pixel[1] = pixel[2] = 0;
                pixel[3] = JSAMPLE(255 - grey);
            } else {
                for (int c = 0; c < jpeg.input_components; c++)
                    pixel[c] = grey;
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&jpeg, rows, 1);
    }
    jpeg_finish_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
    std::string bytes(reinterpret_cast<char *>(data), size);
    free(data);
    return bytes;
}

// Numbers the objects from 1 in the order given. The first must be the catalog, as the trailer
// names object 1 as the root.
std::string PdfOf(const std::vector<std::string> &objects) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); i++) {
        // The byte position of the object's number; the first is at 9, right after the header
        // line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The count is one more than the objects, for entry 0, the head of the free list.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char entry[24];
        // The format requires entries of exactly 20 bytes, which the space before the newline
        // completes.
        snprintf(entry, sizeof(entry), "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace vexoapptest
