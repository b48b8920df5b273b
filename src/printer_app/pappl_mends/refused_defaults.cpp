// Refused defaults. PAPPL 1.3.1 stores most defaults a client sets over IPP,
// and every vendor attribute, unchecked (printer-ipp.c,
// _papplPrinterSetAttributes, through printer-driver.c,
// papplPrinterSetDriverDefaults: "abc" for a length drops the default
// altogether), and answers a refusal without the attribute.
//
// Mend: _papplPrinterSetAttributes reads the defaults of the request itself
// (ReadRequestDefaults, printer_defaults.h) and checks them against what the
// printer offers before PAPPL reads the request: a change the printer does not
// offer is refused whole, each attribute that names a refused default
// returned as unsupported; PAPPL then changes nothing. Otherwise it sets the
// description texts too (description_texts.cpp). The web interface's form of
// a printer's defaults is the application's own page, which checks it where
// it reads it (defaults_page.h).
//
// Tests: vexo_app_tests Defaults.SetPrinterAttributesRefusesWhatThePrinterDoesNotOffer,
// Defaults.ValuesThePrinterOffersAreTakenAndAnsweredWith.
//
// Proof: ctest app.WithoutMend.refused_defaults.* runs
// Defaults.SetPrinterAttributesRefusesWhatThePrinterDoesNotOffer on the application built without
// this file (tests/app/CMakeLists.txt), where it fails: a default the printer does not offer is
// taken.
//
// Delete when PAPPL checks the defaults it is given against what the printer
// offers: not so up to 1.3.4.
#include <string>
#include <vector>

#include "mend.h"
#include "printer_defaults.h"

namespace vexoapp {

namespace {

// Returns the request's attributes that name a refused default as unsupported.
void RespondUnsupported(pappl_client_t *client, const std::vector<std::string> &names) {
    ipp_t *request = papplClientGetRequest(client);
    for (ipp_attribute_t *attr = ippFirstAttribute(request); attr;
         attr = ippNextAttribute(request)) {
        const char *name = ippGetName(attr);
        if (ippGetGroupTag(attr) != IPP_TAG_PRINTER || !name)
            continue;
        for (const std::string &refused : names)
            if (refused == name ||
                (refused == "media-col-default" && !strcmp(name, "media-default")))
                papplClientRespondIPPUnsupported(client, attr);
    }
}

// The defaults of the request that the printer does not offer.
std::vector<std::string> RefusedDefaults(pappl_client_t *client, pappl_printer_t *printer) {
    pappl_pr_driver_data_t current;
    papplPrinterGetDriverData(printer, &current);
    DefaultsChange change(current);
    ReadRequestDefaults(papplClientGetRequest(client), change);
    return UnsupportedDefaults(current, change.wanted, change.numVendor, change.vendor);
}

}  // namespace

}  // namespace vexoapp

// Set-Printer-Attributes (and Create-Printer): defaults the printer does not
// offer are refused whole, returned as unsupported attributes; and the
// description texts are set.
bool _papplPrinterSetAttributes(pappl_client_t *client, pappl_printer_t *printer) {
    static const auto next =
        vexoapp::Next<bool (*)(pappl_client_t *, pappl_printer_t *)>("_papplPrinterSetAttributes");
    const std::vector<std::string> refused = vexoapp::RefusedDefaults(client, printer);
    if (!refused.empty()) {
        vexoapp::LogRefusedDefaults(printer, refused);
        vexoapp::RespondUnsupported(client, refused);
        return false;
    }
    char geo[1024] = "";
    papplPrinterGetGeoLocation(printer, geo, sizeof(geo));
    const bool set = next(client, printer);
    if (set)
        vexoapp::SetDescriptionTexts(client, printer, geo);
    return set;
}
