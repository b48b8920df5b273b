// The printer's defaults that a client may set (Set-Printer-Attributes, the web
// interface's forms), checked against what the printer offers: PAPPL 1.3.1
// stores most of them, and every vendor attribute, unchecked.
#ifndef VEXO_APP_PRINTER_DEFAULTS_H
#define VEXO_APP_PRINTER_DEFAULTS_H

#include <pappl/pappl.h>

#include <functional>
#include <string>
#include <vector>

namespace vexoapp {

// The IPP names of the defaults in `wanted` and `vendor` that change from
// `current` to a value the printer does not offer; empty if it offers them all.
// What the printer offers is in `current` (the driver data PAPPL keeps).
std::vector<std::string> UnsupportedDefaults(const pappl_pr_driver_data_t &current,
                                             const pappl_pr_driver_data_t &wanted, int numVendor,
                                             const cups_option_t *vendor);

// A change of a printer's defaults as a client asks for it: the driver data
// it makes of the printer's own (papplPrinterGetDriverData) and its vendor
// defaults, for papplPrinterSetDriverDefaults.
struct DefaultsChange {
    pappl_pr_driver_data_t wanted;
    int numVendor = 0;
    cups_option_t *vendor = nullptr;

    explicit DefaultsChange(const pappl_pr_driver_data_t &current) : wanted(current) {}
    ~DefaultsChange() { cupsFreeOptions(numVendor, vendor); }
    DefaultsChange(const DefaultsChange &) = delete;
    DefaultsChange &operator=(const DefaultsChange &) = delete;
};

// Reads the defaults a Set-Printer-Attributes (or Create-Printer) request sets
// into the change, as PAPPL 1.3.1 reads them. A value of another syntax than
// its attribute's is left out: PAPPL refuses it itself.
void ReadRequestDefaults(ipp_t *request, DefaultsChange &change);

// Reads the fields of the web interface's form of a printer's defaults into
// the change, as PAPPL 1.3.1's own page reads them (its numbers in their
// units: darkness in percent, speed in inches per second), the driver's
// attributes saying which vendor attributes are booleans (unchecked, false).
// Numbers that UnsupportedFormNumbers names are left out.
void ReadFormDefaults(int count, cups_option_t *form, ipp_t *driverAttrs, DefaultsChange &change);

// The keyword of a color mode, content optimization or scaling flag, and the
// flags of a keyword (0 when it names none).
const char *ColorModeKeyword(unsigned mode);
const char *ContentKeyword(unsigned content);
const char *ScalingKeyword(unsigned scaling);

// The IPP names of the defaults whose numbers in the web interface's form of a
// printer's defaults are not ones the printer offers (or no numbers), which
// PAPPL 1.3.1 would put back to a fixed value in silence.
std::vector<std::string> UnsupportedFormNumbers(int count, const cups_option_t *form);

// Logs for the printer that a change of its defaults was refused for those.
void LogRefusedDefaults(pappl_printer_t *printer, const std::vector<std::string> &unsupported);

// The web interface's message for defaults not saved: the settings by the
// names the page shows (localize turns "label-gap-length" into its label), each
// with the range it takes when it is a vendor attribute's.
std::string NotSavedMessage(const std::vector<std::string> &unsupported, ipp_t *driverAttrs,
                            const std::function<std::string(const char *)> &localize);

// Whether requested-attributes asks for "all" among other names: libcups then
// lists a fixed set of standard names in place of "all", which leaves out the
// printer's vendor and label attributes.
bool AllAmongOthers(ipp_t *request);

// A requested-attributes list in which every name is found, media-col-database
// only if the request asked for it by name (it is large and sent only then).
// The caller deletes it with cupsArrayDelete.
cups_array_t *EveryName(ipp_t *request);

}  // namespace vexoapp

#endif
