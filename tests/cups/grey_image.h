// Grey images for the chain tests: PNG files read and written with libpng,
// barcode symbols from zint drawn at a size in millimetres, and the blur and
// resampling that design tools and scanners leave on such images.
#ifndef VEXO_GREY_IMAGE_H
#define VEXO_GREY_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "grey_picture.h"

namespace vexocups {

using GreyImage = vexotest::GreyPicture;

GreyImage BlankImage(unsigned width, unsigned height);
bool WriteGreyPng(const GreyImage &image, const std::string &path);
// Any PNG, as grey; empty (0 x 0) when it cannot be read.
GreyImage ReadGreyPng(const std::string &path);

// A symbol's modules, 1 dark: one row for a linear code, a square for a matrix code.
struct Symbol {
    unsigned columns = 0;
    std::vector<std::vector<uint8_t>> rows;
    bool linear() const { return rows.size() == 1; }
};
// The modules zint makes of data in the symbology (zint's -b number), with zint's
// further options; empty when it fails.
Symbol ZintSymbol(int symbology, const std::string &data,
                  const std::vector<std::string> &options = {});

// A width x height millimetre label at dpi, white, with the symbol centred on it:
// modules of module mm, a linear code's bars height mm tall. Each pixel is the share of
// it that is white, so module edges inside a pixel come out grey.
GreyImage DrawSymbol(const Symbol &symbol, double module, double height, double widthMm,
                     double heightMm, double dpi);

GreyImage GaussianBlur(const GreyImage &image, double sigma);
// Bilinear resampling to factor times the size.
GreyImage Resample(const GreyImage &image, double factor);
// A white border of border pixels, then every pixel scale x scale.
GreyImage BorderAndScale(const GreyImage &image, unsigned border, unsigned scale);

// What zbarimg reads in a PNG (its raw texts, one a line); empty when it finds no code.
std::string ReadBarcodes(const std::string &png);
// The first label of a printer stream as its preview draws it (vexo-preview, its
// files beside prefix); empty (0 x 0) with a failure recorded when there is none.
GreyImage LabelPreview(const std::string &stream, const std::string &prefix);
// What zbarimg reads on that preview as a reader is best given it: with a white
// border, three pixels a dot.
std::string ReadLabelBarcodes(const std::string &stream, const std::string &prefix);

}  // namespace vexocups

#endif
