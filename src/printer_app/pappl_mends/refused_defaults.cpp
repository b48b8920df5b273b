// Refused defaults. PAPPL 1.3.1 stores most defaults a client sets, and every
// vendor attribute, unchecked (printer-driver.c, papplPrinterSetDriverDefaults:
// "abc" for a length drops the default altogether), and answers a refusal
// without the attribute (printer-ipp.c, _papplPrinterSetAttributes). Its web
// form of a printer's defaults (printer-webif.c, _papplPrinterWebDefaults)
// puts the numbers it cannot take (orientation, darkness, speed) back to fixed
// values in silence first, and says "Bad printer defaults." whatever was wrong.
//
// Mend: papplPrinterSetDriverDefaults refuses whole the defaults the printer
// does not offer (printer_defaults.h), papplClientGetForm checks the form's
// numbers before PAPPL changes them, _papplPrinterSetAttributes returns the
// refused ones as unsupported, and papplClientGetLocString makes the web
// interface's banner name them. The refused names go from one to the next
// through thread-locals, each of these running on the client's thread. The
// form's values are also made one line each (request_texts.cpp says why), and
// _papplPrinterSetAttributes sets the description texts (description_texts.cpp).
//
// Tests: vexo_app_tests Defaults.SetPrinterAttributesRefusesWhatThePrinterDoesNotOffer,
// Defaults.TheWebFormRefusesWhatThePrinterDoesNotOfferWithAMessage,
// Defaults.ValuesThePrinterOffersAreTakenAndAnsweredWith,
// ClientTexts.AWebFormsTextStaysThatText.
//
// Proof: ctest app.WithoutMend.refused_defaults.* runs
// Defaults.SetPrinterAttributesRefusesWhatThePrinterDoesNotOffer and
// Defaults.TheWebFormRefusesWhatThePrinterDoesNotOfferWithAMessage on the application built without
// this file (tests/app/CMakeLists.txt), where it fails: a default the printer does not offer is
// taken.
//
// Delete when PAPPL checks the defaults it is given against what the printer
// offers: not so up to 1.3.4.
#include <string>
#include <vector>

#include "client_texts.h"
#include "driver.h"
#include "mend.h"
#include "printer_defaults.h"

namespace vexoapp {

namespace {

// The defaults the last change on this thread refused, by their IPP names, and
// the printer that refused them.
thread_local std::vector<std::string> t_unsupportedDefaults;
thread_local pappl_printer_t *t_refusingPrinter = nullptr;
// The defaults whose numbers the form of a printer's defaults, last read on
// this thread, gives wrong.
thread_local std::vector<std::string> t_unsupportedForm;

std::string Listed(const std::vector<std::string> &names) {
    std::string list;
    for (const std::string &name : names)
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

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

}  // namespace

}  // namespace vexoapp

// Set-Printer-Attributes (and Create-Printer): the defaults refused are
// returned as unsupported attributes, and the description texts are set.
bool _papplPrinterSetAttributes(pappl_client_t *client, pappl_printer_t *printer) {
    static const auto next =
        vexoapp::Next<bool (*)(pappl_client_t *, pappl_printer_t *)>("_papplPrinterSetAttributes");
    char geo[1024] = "";
    papplPrinterGetGeoLocation(printer, geo, sizeof(geo));
    vexoapp::t_unsupportedDefaults.clear();
    const bool set = next(client, printer);
    if (set)
        vexoapp::SetDescriptionTexts(client, printer, geo);
    else
        vexoapp::RespondUnsupported(client, vexoapp::t_unsupportedDefaults);
    return set;
}

// IPP and the web interface set a printer's defaults here (the state file is
// loaded without it): defaults the printer does not offer are refused whole.
bool papplPrinterSetDriverDefaults(pappl_printer_t *printer, pappl_pr_driver_data_t *data,
                                   int num_vendor, cups_option_t *vendor) {
    static const auto next = vexoapp::Next<decltype(&papplPrinterSetDriverDefaults)>(__func__);
    if (!printer || !data)
        return false;
    pappl_pr_driver_data_t current;
    papplPrinterGetDriverData(printer, &current);
    // The web form's numbers come first, in the order of its page.
    vexoapp::t_unsupportedDefaults = vexoapp::t_unsupportedForm;
    vexoapp::t_unsupportedForm.clear();
    for (const std::string &name : vexoapp::UnsupportedDefaults(current, *data, num_vendor, vendor))
        vexoapp::t_unsupportedDefaults.push_back(name);
    vexoapp::t_refusingPrinter = printer;
    if (vexoapp::t_unsupportedDefaults.empty())
        return next(printer, data, num_vendor, vendor);
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Defaults not changed, not supported: %s",
                    vexoapp::Listed(vexoapp::t_unsupportedDefaults).c_str());
    return false;
}

// The web interface's forms, their values made one line each as a request's
// are. PAPPL 1.3.1 puts a number of the printer's defaults' form that it
// cannot take (orientation, darkness, speed) back to a fixed value in silence,
// before the defaults are checked: the numbers are checked here, and the
// defaults refused with them.
int papplClientGetForm(pappl_client_t *client, cups_option_t **form) {
    static const auto next = vexoapp::Next<decltype(&papplClientGetForm)>(__func__);
    const int count = next(client, form);
    vexoapp::KeepTextsInTheirValues(count, form);
    const std::string uri = papplClientGetURI(client) ? papplClientGetURI(client) : "";
    const std::string page = "/printing";
    const bool defaultsPage =
        uri.size() > page.size() && uri.compare(uri.size() - page.size(), page.size(), page) == 0;
    vexoapp::t_unsupportedForm.clear();
    if (defaultsPage && count > 0)
        vexoapp::t_unsupportedForm = vexoapp::UnsupportedFormNumbers(count, *form);
    return count;
}

// The web interface's banner when defaults were not saved, which PAPPL's own
// localization makes "Bad printer defaults." whatever was wrong: it names the
// settings. (A localization loaded by the application cannot replace it: the
// first text loaded for a key is kept.)
const char *papplClientGetLocString(pappl_client_t *client, const char *s) {
    static const auto next = vexoapp::Next<decltype(&papplClientGetLocString)>(__func__);
    thread_local std::string message;
    if (!s || strcmp(s, "Bad printer defaults.") != 0 || vexoapp::t_unsupportedDefaults.empty())
        return next(client, s);
    ipp_t *attrs = vexoapp::DriverAttributes(vexoapp::t_refusingPrinter);
    message = vexoapp::NotSavedMessage(vexoapp::t_unsupportedDefaults, attrs,
                                       [&](const char *key) { return next(client, key); });
    ippDelete(attrs);
    return message.c_str();
}
