// The test page: a 48 x 30 mm label drawn for the head, written as a PNG file
// that PAPPL prints like any other image.
#ifndef VEXO_APP_TEST_PAGE_H
#define VEXO_APP_TEST_PAGE_H

#include <pappl/pappl.h>

#include <cstddef>

namespace vexoapp {

const char *TestPage(pappl_printer_t *printer, char *buffer, size_t size);

}  // namespace vexoapp

#endif
