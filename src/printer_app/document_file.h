// A spooled document read whole, for the documents the application reads
// itself (the printer's own stream, PNG, JPEG).
#ifndef VEXO_APP_DOCUMENT_FILE_H
#define VEXO_APP_DOCUMENT_FILE_H

#include <string>

namespace vexoapp {

// Larger than any document of real labels (a stream of a 48 x 500 mm label is
// below 200 KiB, a photograph of 8000 x 4000 pixels about 20 MiB).
constexpr size_t kMaxDocumentBytes = size_t(64) << 20;

// False when the file cannot be read or is larger than kMaxDocumentBytes.
bool ReadDocumentFile(const char *path, std::string *bytes);

}  // namespace vexoapp

#endif
