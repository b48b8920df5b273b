// A new job's label settings. PAPPL 1.3.1 (printer-ipp.c, _papplPrinterProcessIPP
// and the job operations it calls) checks the standard job attributes against
// what the printer offers, but passes the vendor ones, the label settings
// (label_settings.h), to the job unchecked.
//
// Mend: _papplPrinterProcessIPP checks them first: one the printer does not
// offer is returned as ignored and not used, or refused when the client asks
// for fidelity (Validate-Job always does).
//
// Test: vexo_app_tests App.UnsupportedLabelSettingsOfAJobAreReported.
//
// Proof: ctest app.WithoutMend.job_label_settings.* runs
// App.UnsupportedLabelSettingsOfAJobAreReported on the application built without this file
// (tests/app/CMakeLists.txt), where it fails: the label settings are not returned as unsupported.
//
// Delete when PAPPL checks vendor job attributes against their -supported
// values: not so up to 1.3.4.
#include "label_settings.h"
#include "mend.h"

namespace vexoapp {

namespace {

// Whether the operation carries a new job's attributes.
bool CreatesAJob(ipp_op_t op) {
    return op == IPP_OP_PRINT_JOB || op == IPP_OP_PRINT_URI || op == IPP_OP_CREATE_JOB ||
           op == IPP_OP_VALIDATE_JOB;
}

// A new job's label settings that the printer does not offer: returned as
// unsupported and false when the client asks for fidelity (Validate-Job always
// does), else returned as ignored and left out of the job, as PAPPL does with
// the standard attributes.
bool TakeOfferedLabelSettings(pappl_client_t *client) {
    ipp_t *request = papplClientGetRequest(client);
    const ipp_op_t op = ippGetOperation(request);
    if (!CreatesAJob(op))
        return true;
    const bool exact =
        op == IPP_OP_VALIDATE_JOB ||
        ippGetBoolean(ippFindAttribute(request, "ipp-attribute-fidelity", IPP_TAG_BOOLEAN), 0);
    bool valid = true;
    for (const char *name : kVendorAttrs) {
        ipp_attribute_t *attr = ippFindAttribute(request, name, IPP_TAG_ZERO);
        if (!attr || ippGetGroupTag(attr) != IPP_TAG_JOB)
            continue;
        char value[256];
        ippAttributeString(attr, value, sizeof(value));
        if (ippGetCount(attr) == 1 && VendorValueSupported(name, value))
            continue;
        if (exact) {
            papplClientRespondIPPUnsupported(client, attr);
            valid = false;
            continue;
        }
        papplClientRespondIPP(client, IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED,
                              "Ignoring unsupported %s value.", name);
        ipp_t *response = papplClientGetResponse(client);
        ipp_attribute_t *ignored = ippCopyAttribute(response, attr, 0);
        ippSetGroupTag(response, &ignored, IPP_TAG_UNSUPPORTED_GROUP);
        ippDeleteAttribute(request, attr);
    }
    return valid;
}

}  // namespace

}  // namespace vexoapp

// A printer's IPP operations: a new job's label settings, which PAPPL 1.3.1
// passes to the job unchecked, are checked first.
void _papplPrinterProcessIPP(pappl_client_t *client) {
    static const auto next = vexoapp::Next<decltype(&_papplPrinterProcessIPP)>(__func__);
    if (vexoapp::TakeOfferedLabelSettings(client))
        next(client);
}
