// PNG and JPEG documents read by the application itself (libpng, libjpeg):
// every kind of image becomes the luminance of its pixels as it looks on a
// white label, and a damaged, cut or mislabelled document is an error with a
// sentence that says what is wrong, never a loop or a partial picture.
#ifndef VEXO_APP_IMAGE_READING_H
#define VEXO_APP_IMAGE_READING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "job_texts.h"

namespace vexoapp {

// The largest image held: 32 M pixels, an 8000 x 4000 photograph. A JPEG
// above it is read at a half, a quarter or an eighth of its size; a PNG above
// it is refused.
constexpr size_t kMaxImagePixels = size_t(32) << 20;

// An image as luminance, 0 black to 255 white, from the top row down.
struct GreyImage {
    unsigned width = 0;
    unsigned height = 0;
    unsigned ppi = 0;  // its pixels per inch, 0 when the file does not say
    std::vector<uint8_t> pixels;
};

enum class ImageKind { kPng, kJpeg };

// Reads the document's bytes. PNG: every depth (1 to 16 bits), grey, palette
// and RGB, with or without alpha or a transparent colour, interlaced or not.
// JPEG: grey, RGB (YCbCr) and CMYK (YCCK), plain or as Adobe writes it
// (inverted). Transparency is composited on white. False with *error a
// sentence for a person.
bool ReadImage(ImageKind kind, const std::string &bytes, GreyImage *image, JobText *error);

// The luminance of one RGB pixel composited on white by its alpha.
uint8_t OnWhite(uint8_t grey, uint8_t alpha);

// How an image is put on a label of width x height dots at dpi, as
// print-scaling asks:
enum class Scaling {
    kFit,   // as large as fits, its proportions kept
    kFill,  // as small as covers the label, its proportions kept, cut at the edges
    kNone,  // at its own resolution (the printer's when it has none), cut at the edges
    kAuto,  // none when that fits, else fit
};

// The label's grey page: the image scaled and centred, white around it. Each
// dot takes one pixel of the image: enlarged, the pixel nearest to the dot's
// centre; reduced, the pixel PAPPL takes for it in its own images.
std::vector<uint8_t> PlaceImage(const GreyImage &image, unsigned width, unsigned height,
                                unsigned dpi, Scaling scaling);

}  // namespace vexoapp

#endif
