// Description texts. PAPPL 1.3.1's Set-Printer-Attributes (printer-ipp.c,
// _papplPrinterSetAttributes) answers printer-location, printer-organization
// and printer-organizational-unit as set, but hands them to the geo-location,
// which takes none of them (or takes one that looks like a "geo:" URI).
//
// Mend: once PAPPL has set them, they are set as what they are, and the
// geo-location is put back to what the request asked for (refused_defaults.cpp
// calls this from its _papplPrinterSetAttributes).
//
// Test: vexo_app_tests Defaults.DescriptionTextsAreSetAsTheyAre.
//
// Proof: ctest app.WithoutMend.description_texts.* runs Defaults.DescriptionTextsAreSetAsTheyAre on
// the application built without this file (tests/app/CMakeLists.txt), where it fails:
// printer-location comes back empty.
//
// Delete when PAPPL sets those texts as they are: not so up to 1.3.4.
#include "mend.h"

namespace vexoapp {

namespace {

// A printer attribute of the request as text, or null.
const char *RequestText(ipp_t *request, const char *name) {
    ipp_attribute_t *attr = ippFindAttribute(request, name, IPP_TAG_ZERO);
    if (!attr || ippGetGroupTag(attr) != IPP_TAG_PRINTER)
        return nullptr;
    return ippGetString(attr, 0, nullptr);
}

}  // namespace

void SetDescriptionTexts(pappl_client_t *client, pappl_printer_t *printer,
                         const std::string &geoBefore) {
    ipp_t *request = papplClientGetRequest(client);
    const char *geo = RequestText(request, "printer-geo-location");
    const std::string wantedGeo = geo ? geo : geoBefore;
    char geoNow[1024] = "";
    papplPrinterGetGeoLocation(printer, geoNow, sizeof(geoNow));
    if (wantedGeo != geoNow)
        papplPrinterSetGeoLocation(printer, wantedGeo.empty() ? nullptr : wantedGeo.c_str());
    if (const char *location = RequestText(request, "printer-location"))
        papplPrinterSetLocation(printer, location);
    if (const char *organization = RequestText(request, "printer-organization"))
        papplPrinterSetOrganization(printer, organization);
    if (const char *unit = RequestText(request, "printer-organizational-unit"))
        papplPrinterSetOrganizationalUnit(printer, unit);
}

}  // namespace vexoapp
