/*
 * Reads a file whole into memory, opening it at its end so that its size is checked before any
 * byte is stored.
 */
#include "document_file.h"

#include <fstream>
#include <iterator>

namespace vexoapp {

bool ReadDocumentFile(const char *path, std::string *bytes) {
    if (!path)
        return false;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() > std::streamoff(kMaxDocumentBytes))
        return false;
    in.seekg(0);
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace vexoapp
