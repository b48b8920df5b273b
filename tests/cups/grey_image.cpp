/*
 * Builds grey test labels and reads barcodes back from printed ones, leaving the symbol encoding,
 * the preview and the barcode reading to child processes. On the way in, ZintSymbol turns a dump
 * into modules, DrawSymbol paints them by area, and GaussianBlur or Resample may degrade the
 * picture before WriteGreyPng stores it. On the way back, ReadLabelBarcodes takes a printer stream
 * through LabelPreview, frames and enlarges the result and hands the file to ReadBarcodes.
 * Pictures are rows of one byte a pixel without padding, 0 black and 255 white, so a pixel sits at
 * y * width + x.
 */
#include "grey_image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "child_process.h"
#include "cups_harness.h"
#include "raster_writer.h"

namespace vexocups {

GreyImage BlankImage(unsigned width, unsigned height) {
    return {width, height, std::vector<uint8_t>(size_t(width) * height, 255)};
}

bool WriteGreyPng(const GreyImage &image, const std::string &path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_GRAY;
    // A row stride of 0 tells libpng that the rows are packed, which is how the pixels are laid
    // out.
    return png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr) != 0;
}

GreyImage ReadGreyPng(const std::string &path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return {};
    // Set only after the header has been read, since that call fills in the file's own format;
    // libpng then converts to 8-bit grey while finishing the read.
    png.format = PNG_FORMAT_GRAY;
    GreyImage image = BlankImage(png.width, png.height);
    // Transparent pixels are composited on white, as if the picture lay on blank label stock.
    png_color white{255, 255, 255};
    if (!png_image_finish_read(&png, &white, image.pixels.data(), 0, nullptr))
        return {};
    return image;
}

// zint --dump: one line of hexadecimal digits per row, four modules a digit.
Symbol ZintSymbol(int symbology, const std::string &data, const std::vector<std::string> &options) {
    std::vector<std::string> argv{Tool("zint"), "--dump", "-b", std::to_string(symbology),
                                  "-d",         data};
    argv.insert(argv.end(), options.begin(), options.end());
    const vexotest::ProcessResult run = vexotest::RunProcess(argv);
    Symbol symbol;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        std::vector<uint8_t> row;
        for (char c : line) {
            if (c == ' ')
                continue;
            // The highest bit is the leftmost module: the digit A gives 1, 0, 1, 0. A character
            // that is no hexadecimal digit makes stoul throw.
            const unsigned digit = unsigned(std::stoul(std::string(1, c), nullptr, 16));
            for (int bit = 3; bit >= 0; bit--)
                row.push_back((digit >> bit) & 1);
        }
        if (!row.empty())
            symbol.rows.push_back(row);
    }
    if (symbol.rows.empty())
        return symbol;
    // A linear code ends in a bar; a matrix code is as wide as it is tall.
    if (symbol.rows.size() == 1) {
        // The last digit may be filled up with light modules that are not part of the code; left
        // in, they would push the symbol off centre.
        std::vector<uint8_t> &row = symbol.rows[0];
        while (!row.empty() && row.back() == 0)
            row.pop_back();
        symbol.columns = unsigned(row.size());
    } else {
        symbol.columns = unsigned(symbol.rows.size());
    }
    // Cuts the same filling from matrix rows: 21 modules arrive as six digits, 24 bits, and the
    // last three go.
    for (std::vector<uint8_t> &row : symbol.rows)
        row.resize(symbol.columns);
    return symbol;
}

namespace {

// Share of [a0, a1) that lies in [b0, b1).
double Overlap(double a0, double a1, double b0, double b1) {
    // Intervals that do not meet give a negative length, raised to 0. Pixel [3, 4) against a bar
    // [3.25, 6) gives 0.75.
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0)) / (a1 - a0);
}

}  // namespace

GreyImage DrawSymbol(const Symbol &symbol, double module, double height, double widthMm,
                     double heightMm, double dpi) {
    const double px = dpi / 25.4;  // pixels per millimetre
    GreyImage image =
        BlankImage(unsigned(std::lround(widthMm * px)), unsigned(std::lround(heightMm * px)));
    const double symbolHeight = symbol.linear() ? height : module * symbol.rows.size();
    // For 21 modules of 0.25 mm on a 48 mm label at 203.2 dpi, px is 8, left is 21.375 * 8 = 171
    // and a module is 2 pixels, so its edges fall between pixels.
    const double left = (widthMm - module * symbol.columns) / 2 * px;
    const double top = (heightMm - symbolHeight) / 2 * px;
    const double step = module * px, rowStep = symbol.linear() ? symbolHeight * px : step;
    for (unsigned y = 0; y < image.height; y++)
        for (unsigned x = 0; x < image.width; x++) {
            double dark = 0;
            const int r0 = std::max(0, int(std::floor((y - top) / rowStep)));
            const int c0 = std::max(0, int(std::floor((x - left) / step)));
            // Two modules each way are enough as long as a module is at least one pixel wide and
            // tall; with smaller ones a pixel could touch a third, which would not be counted.
            for (int r = r0; r <= r0 + 1 && r < int(symbol.rows.size()); r++)
                for (int c = c0; c <= c0 + 1 && c < int(symbol.columns); c++) {
                    if (!symbol.rows[r][c])
                        continue;
                    dark += Overlap(x, x + 1, left + c * step, left + (c + 1) * step) *
                            Overlap(y, y + 1, top + r * rowStep, top + (r + 1) * rowStep);
                }
            // The cap keeps rounding errors in the summed shares from going below 0 and wrapping
            // round to a light byte. A half-covered pixel becomes 128.
            image.pixels[size_t(y) * image.width + x] =
                uint8_t(std::lround(255 * (1 - std::min(1.0, dark))));
        }
    return image;
}

GreyImage GaussianBlur(const GreyImage &image, double sigma) {
    // Three sigmas hold nearly all of the curve's weight: sigma 0.7 gives radius 3, seven weights.
    // Sigma must be above 0, as the weights divide by it.
    const int radius = int(std::ceil(3 * sigma));
    std::vector<double> kernel;
    double sum = 0;
    for (int i = -radius; i <= radius; i++)
        sum += kernel.emplace_back(std::exp(-i * i / (2 * sigma * sigma)));
    // A Gaussian separates into a pass across and a pass down, which costs far fewer products than
    // a square kernel. Values stay double between the two, so rounding happens once. Beyond the
    // border the edge pixel repeats, and dividing by sum leaves flat areas at their level.
    auto pass = [&](const std::vector<double> &in, bool across) {
        std::vector<double> out(in.size());
        for (unsigned y = 0; y < image.height; y++)
            for (unsigned x = 0; x < image.width; x++) {
                double v = 0;
                for (int i = -radius; i <= radius; i++) {
                    const int sx =
                        across ? std::clamp(int(x) + i, 0, int(image.width) - 1) : int(x);
                    const int sy =
                        across ? int(y) : std::clamp(int(y) + i, 0, int(image.height) - 1);
                    v += kernel[i + radius] * in[size_t(sy) * image.width + sx];
                }
                out[size_t(y) * image.width + x] = v / sum;
            }
        return out;
    };
    const std::vector<double> blurred =
        pass(pass(std::vector<double>(image.pixels.begin(), image.pixels.end()), true), false);
    GreyImage result = image;
    for (size_t i = 0; i < blurred.size(); i++)
        result.pixels[i] = uint8_t(std::lround(std::clamp(blurred[i], 0.0, 255.0)));
    return result;
}

GreyImage Resample(const GreyImage &image, double factor) {
    GreyImage result = BlankImage(unsigned(std::lround(image.width * factor)),
                                  unsigned(std::lround(image.height * factor)));
    for (unsigned y = 0; y < result.height; y++)
        for (unsigned x = 0; x < result.width; x++) {
            // Maps pixel centres rather than corners, so the picture does not shift. At factor
            // 1.37, x = 10 gives 10.5 / 1.37 - 0.5 = 7.16: pixel 7 with 16% of pixel 8. The first
            // pixel would land at -0.14 and is clamped to 0.
            const double sx = std::clamp((x + 0.5) / factor - 0.5, 0.0, image.width - 1.0);
            const double sy = std::clamp((y + 0.5) / factor - 0.5, 0.0, image.height - 1.0);
            const unsigned x0 = unsigned(sx), y0 = unsigned(sy);
            // On the last column or row the neighbour is the pixel itself, which keeps the reads
            // inside the picture.
            const unsigned x1 = std::min(x0 + 1, image.width - 1),
                           y1 = std::min(y0 + 1, image.height - 1);
            const double fx = sx - x0, fy = sy - y0;
            const double v = (image.At(x0, y0) * (1 - fx) + image.At(x1, y0) * fx) * (1 - fy) +
                             (image.At(x0, y1) * (1 - fx) + image.At(x1, y1) * fx) * fy;
            result.pixels[size_t(y) * result.width + x] = uint8_t(std::lround(v));
        }
    return result;
}

GreyImage BorderAndScale(const GreyImage &image, unsigned border, unsigned scale) {
    GreyImage result =
        BlankImage((image.width + 2 * border) * scale, (image.height + 2 * border) * scale);
    for (unsigned y = 0; y < result.height; y++)
        for (unsigned x = 0; x < result.width; x++) {
            // Signed, because the border lies at negative source positions. With border 16 and
            // scale 3, x = 47 gives -1 and stays white, while x = 48 to 50 give source column 0.
            const int sx = int(x / scale) - int(border), sy = int(y / scale) - int(border);
            if (sx >= 0 && sy >= 0 && sx < int(image.width) && sy < int(image.height))
                result.pixels[size_t(y) * result.width + x] = image.At(unsigned(sx), unsigned(sy));
        }
    return result;
}

std::string ReadBarcodes(const std::string &png) {
    return vexotest::RunProcess({Tool("zbarimg"), "-q", "--raw", png}).out;
}

GreyImage LabelPreview(const std::string &stream, const std::string &prefix) {
    // The files are named after prefix, so each label needs its own or it overwrites another's.
    vexotest::WriteFile(prefix + ".vexo", stream);
    const vexotest::ProcessResult preview =
        vexotest::RunProcess({VEXO_PREVIEW_PATH, "-o", prefix, prefix + ".vexo"});
    const GreyImage dots = ReadGreyPng(prefix + "-1.png");
    // Records the failure without ending the test, so callers still have to check for an empty
    // picture.
    if (preview.status != 0 || dots.width == 0)
        ADD_FAILURE() << "no preview of " << prefix << ": " << preview.err;
    return dots;
}

std::string ReadLabelBarcodes(const std::string &stream, const std::string &prefix) {
    const GreyImage dots = LabelPreview(stream, prefix);
    if (dots.width == 0)
        return "";
    WriteGreyPng(BorderAndScale(dots, 16, 3), prefix + "-framed.png");
    return ReadBarcodes(prefix + "-framed.png");
}

}  // namespace vexocups
