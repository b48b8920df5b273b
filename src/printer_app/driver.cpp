#include "driver.h"

#include <cstring>

#include "directory_device.h"
#include "job_outcome.h"
#include "label_job.h"
#include "label_settings.h"
#include "media.h"
#include "pappl_mends/mends.h"
#include "raw_stream.h"
#include "test_page.h"

namespace vexoapp {

pappl_pr_driver_t kDrivers[1] = {
    {kDriverName, kMakeAndModel, kDeviceId, nullptr},
};

namespace {

void SetMedia(pappl_pr_driver_data_t *data) {
    data->num_media = 0;
    for (size_t i = 0; i < kNumLabelSizes; i++)
        data->media[data->num_media++] = kLabelSizes[i].pwgName;
    data->media[data->num_media++] = kCustomMinLabel;
    data->media[data->num_media++] = kCustomMaxLabel;

    data->num_source = 1;
    data->source[0] = "main-roll";
    // The printer senses gaps or feeds continuously; the stream has no code
    // for a black mark, so mark is not offered.
    data->tracking_supported = PAPPL_MEDIA_TRACKING_GAP | PAPPL_MEDIA_TRACKING_CONTINUOUS;
    data->num_type = 1;
    data->type[0] = "labels";

    pappl_media_col_t &ready = data->media_ready[0];
    memset(&ready, 0, sizeof(ready));
    pwg_media_t *size = pwgMediaForPWG(kDefaultLabel);
    ready.size_width = size->width;
    ready.size_length = size->length;
    ready.left_margin = ready.right_margin = kLabelMargin;
    ready.top_margin = ready.bottom_margin = kLabelMargin;
    strncpy(ready.size_name, kDefaultLabel, sizeof(ready.size_name) - 1);
    strncpy(ready.source, "main-roll", sizeof(ready.source) - 1);
    strncpy(ready.type, "labels", sizeof(ready.type) - 1);
    ready.tracking = PAPPL_MEDIA_TRACKING_GAP;
    data->media_default = ready;
}

void SetCallbacks(pappl_pr_driver_data_t *data) {
    data->printfile_cb = PrintStream;
    data->rstartjob_cb = StartJob;
    data->rstartpage_cb = StartPage;
    data->rwriteline_cb = WriteLine;
    data->rendpage_cb = EndPage;
    data->rendjob_cb = EndJob;
    data->testpage_cb = TestPage;
    data->format = kStreamFormat;
}

void SetRaster(pappl_pr_driver_data_t *data) {
    data->num_resolution = 1;
    data->x_resolution[0] = data->y_resolution[0] = kDpi;
    data->x_default = data->y_default = kDpi;
    // Pages reach the driver as 8-bit grey, whose dots it makes itself as the
    // filter does (label_pages.h). Only 8-bit grey is offered to clients: PAPPL
    // 1.3 hands a client's 1-bit raster on unconverted when the page it set
    // up is 8-bit, so a 1-bit type must not be asked for.
    data->raster_types = PAPPL_PWG_RASTER_TYPE_SGRAY_8;
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
    data->color_supported = PAPPL_COLOR_MODE_BI_LEVEL | PAPPL_COLOR_MODE_MONOCHROME;
    data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
    data->left_right = data->bottom_top = kLabelMargin;
    data->borderless = false;
}

void SetLabelSettings(pappl_pr_driver_data_t *data) {
    data->darkness_supported = kDarknessLevels;
    data->darkness_configured = 50;
    data->darkness_default = 0;
    data->speed_supported[0] = kSpeedStep;
    data->speed_supported[1] = kSpeedLevels * kSpeedStep;
    data->speed_default = 0;  // the printer's own speed
    data->orient_default = IPP_ORIENT_PORTRAIT;
    data->num_vendor = 0;
    for (const char *name : kVendorAttrs)
        data->vendor[data->num_vendor++] = name;
}

void AddVendorAttributes(ipp_t *attrs) {
    std::string name = std::string(kGapLengthAttr);
    ippAddRange(attrs, IPP_TAG_PRINTER, (name + "-supported").c_str(), 0, kMaxGapLength);
    ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, (name + "-default").c_str(),
                  kDefaultGapLength);

    static const char *const alignments[] = {"start", "center", "end"};
    name = kAlignmentAttr;
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, (name + "-supported").c_str(), 3,
                  nullptr, alignments);
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, (name + "-default").c_str(), nullptr,
                 "start");

    static const char *const sources[] = {"configured", "printer"};
    name = kDarknessSourceAttr;
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, (name + "-supported").c_str(), 2,
                  nullptr, sources);
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, (name + "-default").c_str(), nullptr,
                 "configured");
}

// What PAPPL 1.3 leaves out for a one-sided printer that IPP Everywhere
// clients ask for: the one back side it prints (none, so "normal"), its one
// rendering intent, and that it has no preferred attributes to tell.
void AddEverywhereAttributes(ipp_t *attrs) {
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr,
                 "normal");
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported",
                 nullptr, "auto");
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr,
                 "auto");
    ippAddBoolean(attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
}

}  // namespace

bool DriverCallback(pappl_system_t *system, const char *driverName, const char *deviceUri,
                    const char *, pappl_pr_driver_data_t *data, ipp_t **attrs, void *) {
    if (strcmp(driverName, kDriverName) != 0) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "No such driver: %s", driverName);
        return false;
    }
    // The one place PAPPL asks about a new printer's device, from IPP, the
    // web interface and the state file alike.
    std::string why;
    if (!DeviceAllowed(deviceUri, why)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
        return false;
    }
    strncpy(data->make_and_model, kMakeAndModel, sizeof(data->make_and_model) - 1);
    data->kind = PAPPL_KIND_LABEL | PAPPL_KIND_ROLL;
    data->ppm = 60;
    data->has_supplies = false;
    SetCallbacks(data);
    SetRaster(data);
    SetMedia(data);
    SetLabelSettings(data);
    *attrs = ippNew();
    AddVendorAttributes(*attrs);
    AddEverywhereAttributes(*attrs);
    return true;
}

const char *AutoAdd(const char *, const char *, const char *deviceId, void *) {
    if (!deviceId)
        return nullptr;
    cups_option_t *pairs = nullptr;
    const int count = papplDeviceParseID(deviceId, &pairs);
    const char *make = cupsGetOption("MFG", count, pairs);
    if (!make)
        make = cupsGetOption("MANUFACTURER", count, pairs);
    const char *model = cupsGetOption("MDL", count, pairs);
    if (!model)
        model = cupsGetOption("MODEL", count, pairs);
    const bool ours = make && model && strcmp(make, "Vexo") == 0 && strcmp(model, "JW47") == 0;
    cupsFreeOptions(count, pairs);
    return ours ? kDriverName : nullptr;
}

const char *DetectFormat(const unsigned char *header, size_t size, void *) {
    return IsStreamStart(header, size) ? kStreamFormat : nullptr;
}

// A document whose format PAPPL could not tell (sent as
// application/octet-stream): its job ends with a message that says so.
bool RefuseUnknownFormat(pappl_job_t *job, pappl_device_t *, void *) {
    VEXO_TELL_JOB(job, PAPPL_LOGLEVEL_ERROR, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                  JobText("The document cannot be printed: it is none of the formats the "
                          "printer takes (PWG or Apple raster, PDF, PNG, JPEG or the "
                          "printer's own stream)."),
                  "The document is of no format the printer takes");
    return false;
}

void AddUnknownFormatFilter(pappl_system_t *system) {
    papplSystemAddMIMEFilter(system, "application/octet-stream", kStreamFormat, RefuseUnknownFormat,
                             nullptr);
}

ipp_t *DriverAttributes(pappl_printer_t *printer) {
    return OwnCopy([printer] { return papplPrinterGetDriverAttributes(printer); });
}

}  // namespace vexoapp
