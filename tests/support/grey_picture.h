// A grey picture for the tests, 0 black to 255 white, row by row from the top:
// what the image files, barcodes and grey pages of the tests are drawn in.
#ifndef VEXO_TEST_GREY_PICTURE_H
#define VEXO_TEST_GREY_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexotest {

struct GreyPicture {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> pixels;
    uint8_t At(unsigned x, unsigned y) const { return pixels[size_t(y) * width + x]; }
};

}  // namespace vexotest

#endif
