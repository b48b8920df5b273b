// PWG and Apple raster documents that are spooled before they print (a held
// job, or one that arrives while another prints): read row by row (RasterRows,
// its headers by libcups) and handed
// to the driver's raster callbacks page by page and row by row, as PAPPL 1.3.1
// hands them a raster document that it prints while it arrives.
#ifndef VEXO_APP_RASTER_DOCUMENT_H
#define VEXO_APP_RASTER_DOCUMENT_H

#include <cups/raster.h>
#include <pappl/pappl.h>

#include "raster_rows.h"

namespace vexoapp {

// Registers the printing of spooled image/pwg-raster and image/urf as the
// system's filters to the printer's format.
void AddRasterFilters(pappl_system_t *system);

// Prints the raster stream as the job's document: each page the driver can
// take, its rows as far as they can be read. False when the job ends early.
bool PrintRaster(pappl_job_t *job, pappl_device_t *device, RasterRows &rows);

// One page of the raster, whose header was read: its header in the options
// as PAPPL puts it there, its rows as far as they can be read, and blank rows
// up to the page PAPPL sets up unless a read failed. Page numbers count from
// 1. False when the job ends at the page.
bool PrintRasterPage(pappl_job_t *job, pappl_device_t *device, RasterRows &rows,
                     const cups_page_header2_t &header, unsigned page);

}  // namespace vexoapp

#endif
