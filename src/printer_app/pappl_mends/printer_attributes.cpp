// A printer's attributes. PAPPL 1.3.1's Get-Printer-Attributes and Get-Printers
// (printer-ipp.c, _papplPrinterCopyAttributesNoLock):
// - leave out print-darkness-default and print-speed-default, which
//   Set-Printer-Attributes takes;
// - for "all" among other names (CUPS asks for all,media-col-database) answer
//   libcups's fixed list of names, which leaves out every vendor and label
//   attribute;
// - give two uri-security-supported values for a loopback client's one
//   printer-uri-supported, a printer-up-time of 0 in the first second, and
//   copies-supported 1 for raster, which the application copies;
// - give printer-id the number papplPrinterCreate (printer.c) was given before
//   the system numbered the printer: 0 for every printer added while the
//   server runs;
// - share the printer's collections (shared_collections.cpp).
//
// Mend: _papplPrinterCopyAttributesNoLock answers every attribute for "all"
// among other names, adds the two defaults, mends the other values, and copies
// through CopyOwningCollections.
//
// Tests: vexo_app_tests Defaults.AllWithOtherNamesAnswersEveryAttribute,
// Defaults.ValuesThePrinterOffersAreTakenAndAnsweredWith,
// Admin.GetPrintersListsEachPrinterAsItAnswersItself,
// Admin.RootAdministersEverythingOverTheSocket (printer-id, the command line's
// delete), WholeAnswers.EveryAnswerIsItsContentLengthAndOneWholeMessageUnderConcurrentClients;
// vexo_conformance_tests Conformance.EveryTestPassesButThoseNamedWithTheirReason
// (printer-up-time at once after the start, the printer's other values).
//
// Proof: ctest app.WithoutMend.printer_attributes.* runs
// Defaults.AllWithOtherNamesAnswersEveryAttribute on the application built without this file
// (tests/app/CMakeLists.txt), where it fails: "all" with other names leaves attributes out.
//
// Delete when PAPPL answers those attributes so: not so up to 1.3.4.
#include <vector>

#include "mend.h"
#include "printer_defaults.h"

namespace vexoapp {

namespace {

// The copies PAPPL 1.3.1 offers of every format but raster.
constexpr int kMostCopies = 999;

// Mends three of PAPPL 1.3.1's printer attributes: printer-up-time is 1 in
// the printer's first second (0 is out of its range); uri-security-supported
// has one value for each printer-uri-supported, in its order ("none" for ipp,
// "tls" for ipps; PAPPL always gives both, also for the one ipp URI of a
// loopback client); and copies-supported for PWG and Apple raster is what it
// is for every format (PAPPL says 1 for raster, which the application copies).
// The printer's attributes are those after `before` (in an answer to
// Get-Printers the printers before it come first); uri-security-supported's
// new copy goes at the end, which is still the printer's group.
void MendPrinterAttributes(ipp_t *response, ipp_attribute_t *before) {
    ipp_attribute_t *copies = FindAfter(response, before, "copies-supported", IPP_TAG_RANGE);
    int most = 0;
    if (copies && ippGetRange(copies, 0, &most) == 1 && most == 1)
        ippSetRange(response, &copies, 0, 1, kMostCopies);
    ipp_attribute_t *upTime = FindAfter(response, before, "printer-up-time", IPP_TAG_INTEGER);
    if (upTime && ippGetInteger(upTime, 0) < 1)
        ippSetInteger(response, &upTime, 0, 1);
    ipp_attribute_t *uris = FindAfter(response, before, "printer-uri-supported", IPP_TAG_URI);
    ipp_attribute_t *security = FindAfter(response, before, "uri-security-supported");
    if (!uris || !security || ippGetCount(uris) == ippGetCount(security))
        return;
    std::vector<const char *> values;
    for (int i = 0; i < ippGetCount(uris); i++)
        values.push_back(strncmp(ippGetString(uris, i, nullptr), "ipps:", 5) == 0 ? "tls" : "none");
    ippDeleteAttribute(response, security);
    ippAddStrings(response, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD),
                  "uri-security-supported", int(values.size()), nullptr, values.data());
}

// Gives printer-id the printer's number. PAPPL 1.3.1 writes the number that
// papplPrinterCreate is given into the printer's attributes before the system
// numbers the printer, so every printer added while the server runs says 0
// (until a restart reads its number from the state), and the command line's
// delete and default, which look the printer up by it, fail. The printer's
// attributes are those after `before`: in an answer to Get-Printers each
// printer before it has a printer-id too.
void MendPrinterId(pappl_printer_t *printer, ipp_t *response, ipp_attribute_t *before) {
    ipp_attribute_t *id = FindAfter(response, before, "printer-id", IPP_TAG_INTEGER);
    if (id)
        ippSetInteger(response, &id, 0, papplPrinterGetID(printer));
}

// Adds the settable defaults that PAPPL 1.3.1 takes but never answers with to
// the printer's attributes, those after `before`.
void AddSettableDefaults(pappl_printer_t *printer, ipp_t *response, ipp_attribute_t *before,
                         cups_array_t *ra) {
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    auto add = [&](const char *name, int value) {
        if ((!ra || cupsArrayFind(ra, const_cast<char *>(name))) &&
            !FindAfter(response, before, name))
            ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_INTEGER, name, value);
    };
    if (data.darkness_supported > 0)
        add("print-darkness-default", data.darkness_default);
    if (data.speed_supported[1] > 0)
        add("print-speed-default", data.speed_default);
}

}  // namespace

}  // namespace vexoapp

// The printer's attributes for Get-Printer-Attributes (and Get-Printers):
// "all" among other names means every attribute, the settable defaults PAPPL
// leaves out are added, and the printer's id, the URIs' security, the up-time
// and the copies of raster mended. The answer's collections are its own.
void _papplPrinterCopyAttributesNoLock(pappl_printer_t *printer, pappl_client_t *client,
                                       cups_array_t *ra, const char *format) {
    static const auto next = vexoapp::Next<decltype(&_papplPrinterCopyAttributesNoLock)>(__func__);
    ipp_t *request = papplClientGetRequest(client);
    cups_array_t *every = vexoapp::AllAmongOthers(request) ? vexoapp::EveryName(request) : nullptr;
    ipp_t *response = papplClientGetResponse(client);
    ipp_attribute_t *before = vexoapp::LastAttribute(response);
    vexoapp::CopyOwningCollections(response,
                                   [&] { next(printer, client, every ? every : ra, format); });
    vexoapp::AddSettableDefaults(printer, response, before, every ? every : ra);
    vexoapp::MendPrinterId(printer, response, before);
    vexoapp::MendPrinterAttributes(response, before);
    cupsArrayDelete(every);
}
