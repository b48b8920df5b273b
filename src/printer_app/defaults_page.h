// The web interface's page of a printer's defaults, the application's own:
// the form is checked where it is read, and a change the printer does not
// offer is refused whole with a message that names the settings
// (printer_defaults.h). PAPPL 1.3.1's own page puts some numbers back to fixed
// values in silence and says "Bad printer defaults." whatever was wrong.
#ifndef VEXO_APP_DEFAULTS_PAGE_H
#define VEXO_APP_DEFAULTS_PAGE_H

#include <pappl/pappl.h>

namespace vexoapp {

// Adds the page for the new printer, before PAPPL adds its own (PAPPL keeps
// the first resource added for a path).
void AddDefaultsPage(pappl_printer_t *printer);

}  // namespace vexoapp

#endif
