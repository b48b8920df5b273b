// The test page: a 48 x 30 mm label drawn for the head, written as a PNG file
// that PAPPL prints like any other image, and deletes with its job.
#ifndef VEXO_APP_TEST_PAGE_H
#define VEXO_APP_TEST_PAGE_H

#include <pappl/pappl.h>

#include <cstddef>
#include <string>

namespace vexoapp {

// Writes it to a new file of `directory` (created exclusively, 0600); its
// path in `buffer`, or null.
const char *WriteTestPage(const std::string &directory, char *buffer, size_t size);

// The driver's test page callback: a file in the server's spool directory.
const char *TestPage(pappl_printer_t *printer, char *buffer, size_t size);

}  // namespace vexoapp

#endif
