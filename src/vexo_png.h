// The preview's image of a decoded page: one pixel per dot.
#ifndef VEXO_PNG_H
#define VEXO_PNG_H

#include <string>

#include "vexo_stream.h"

namespace vexo {

// Writes the page as a 1-bit grayscale PNG: one pixel per dot, one row per
// print line, black = dot. Fails for a page without lines or without width,
// which has no image; *error (may be null) then says why.
bool WritePng(const DecodedPage &page, const std::string &path, std::string *error);
// The same PNG, into *png.
bool EncodePng(const DecodedPage &page, std::string *png, std::string *error);

}  // namespace vexo

#endif
