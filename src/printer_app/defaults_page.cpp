/*
 * Serves the web page that shows a printer's default settings and takes changes to them.
 * AddDefaultsPage registers DefaultsPage for the printer's path; on a POST that goes through
 * TakeForm first, which saves the whole change or none of it and returns a banner. WriteForm then
 * reads the driver data afresh and writes one table row per setting, so the page shows what is in
 * force after the change. The field names and values the rows write are what comes back to
 * TakeForm, so the two sides must agree.
 */
#include "defaults_page.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver.h"
#include "printer_defaults.h"

namespace vexoapp {

namespace {

// The page's text for a keyword of an attribute: its localization as
// "attribute.keyword", else the keyword with its words capitalized.
std::string KeywordText(pappl_client_t *client, const char *attr, const char *keyword) {
    const std::string key = std::string(attr) + "." + keyword;
    // PAPPL hands back the key itself when it has no translation, so a result equal to the key
    // counts as none.
    const char *localized = papplClientGetLocString(client, key.c_str());
    if (localized && key != localized)
        return localized;
    std::string text = keyword;
    // A dash becomes a space before the next letter is looked at, so that letter sees a space in
    // front of it and is capitalized: two-sided-long-edge gives "Two Sided Long Edge".
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '-')
            text[i] = ' ';
        if (i == 0 || text[i - 1] == ' ')
            text[i] = char(toupper(static_cast<unsigned char>(text[i])));
    }
    return text;
}

// The page's text for a media: its size, type and whether it has
// no margins.
std::string MediaText(pappl_client_t *client, const pappl_media_col_t &media) {
    char size[128];
    const std::string sizeKey = std::string("media.") + media.size_name;
    const char *localized = papplClientGetLocString(client, sizeKey.c_str());
    // Sizes are in hundredths of a millimetre, 2540 to the inch, and the width alone picks the
    // unit. A width of 21000 is whole millimetres and not whole inches, so 21000 by 29700 gives
    // "210 x 297mm". A width of 12700 is both, and 10160 is not whole millimetres, so these are
    // shown in inches, as 5 and 4.
    if (localized && sizeKey != localized)
        snprintf(size, sizeof(size), "%s", localized);
    else if (media.size_width % 100 == 0 && media.size_width % 2540 != 0)
        papplLocFormatString(papplClientGetLoc(client), size, sizeof(size), "%d x %dmm",
                             media.size_width / 100, media.size_length / 100);
    else
        papplLocFormatString(papplClientGetLoc(client), size, sizeof(size), "%g x %g\"",
                             media.size_width / 2540.0, media.size_length / 2540.0);
    // One margin other than zero is enough for the media not to count as borderless.
    const bool borderless =
        !media.left_margin && !media.right_margin && !media.top_margin && !media.bottom_margin;
    char text[256];
    papplLocFormatString(papplClientGetLoc(client), text, sizeof(text), "%s (%s%s)", size,
                         KeywordText(client, "media-type", media.type).c_str(),
                         borderless ? papplClientGetLocString(client, ", Borderless") : "");
    return text;
}

// Takes the form's change, when the printer offers all of it: the banner's
// text.
std::string TakeForm(pappl_client_t *client, pappl_printer_t *printer) {
    cups_option_t *form = nullptr;
    const int count = papplClientGetForm(client, &form);
    std::string banner;
    if (count == 0) {
        banner = papplClientGetLocString(client, "Invalid form data.");
    } else if (!papplClientIsValidForm(client, count, form)) {
        // PAPPL checks the token that papplClientHTMLStartForm put into the page, so a form that
        // did not come from a page of this server is turned away before its values are read.
        banner = papplClientGetLocString(client, "Invalid form submission.");
    } else {
        pappl_pr_driver_data_t current;
        // current stays as the printer has it, while the form's values go into change, so that
        // UnsupportedDefaults can be given both.
        papplPrinterGetDriverData(printer, &current);
        ipp_t *attrs = DriverAttributes(printer);
        DefaultsChange change(current);
        ReadFormDefaults(count, form, attrs, change);
        // The form's numbers come first, in the order of the page.
        std::vector<std::string> refused = UnsupportedFormNumbers(count, form);
        for (const std::string &name :
             UnsupportedDefaults(current, change.wanted, change.numVendor, change.vendor))
            refused.push_back(name);
        // A single refused name stops the whole change: papplPrinterSetDriverDefaults is not
        // called, and the settings in the form that were fine are not saved either.
        if (!refused.empty()) {
            LogRefusedDefaults(printer, refused);
            banner = NotSavedMessage(refused, attrs, [&](const char *key) {
                return papplClientGetLocString(client, key);
            });
        } else if (papplPrinterSetDriverDefaults(printer, &change.wanted, change.numVendor,
                                                 change.vendor)) {
            banner = papplClientGetLocString(client, "Changes saved.");
        } else {
            // PAPPL can still turn down values that passed the checks above; the banner then names
            // no setting.
            banner = papplClientGetLocString(client, "Bad printer defaults.");
        }
        // NotSavedMessage reads attrs too, so they are freed only after the banner is made.
        ippDelete(attrs);
    }
    // Reached from each branch, as the form belongs to this function even when it was refused.
    cupsFreeOptions(count, form);
    return banner;
}

// A row of the form: its heading, then what the caller writes, then its end.
class Row {
public:
    // Writes the start of the row at once, so a Row has to be declared before anything that
    // belongs in its cell is written. The heading is a key for the localized text, here the name
    // of the attribute.
    Row(pappl_client_t *client, const char *heading) : m_client(client) {
        papplClientHTMLPrintf(client, "              <tr><th>%s:</th><td>",
                              papplClientGetLocString(client, heading));
    }
    // Closes the cell when the Row goes out of scope, so a function that writes a row needs no
    // closing step of its own.
    ~Row() { papplClientHTMLPuts(m_client, "</td></tr>\n"); }
    // A copy would write the closing tags a second time.
    Row(const Row &) = delete;
    Row &operator=(const Row &) = delete;

private:
    pappl_client_t *m_client;
};

// The value is what the form sends back and the text is what the user reads. papplClientHTMLPrintf
// escapes what it puts in for %s, so both are passed as they are.
void Radio(pappl_client_t *client, const char *name, const std::string &value, bool checked,
           const std::string &text) {
    papplClientHTMLPrintf(client,
                          "<label><input type=\"radio\" name=\"%s\" value=\"%s\"%s> %s</label> ",
                          name, value.c_str(), checked ? " checked" : "", text.c_str());
}

// Belongs between the select tags that the caller writes. As in Radio, the strings are escaped by
// papplClientHTMLPrintf.
void Option(pappl_client_t *client, const std::string &value, bool selected,
            const std::string &text) {
    papplClientHTMLPrintf(client, "<option value=\"%s\"%s>%s</option>", value.c_str(),
                          selected ? " selected" : "", text.c_str());
}

void MediaRow(pappl_client_t *client, pappl_printer_t *printer,
              const pappl_pr_driver_data_t &data) {
    // This row has no input, so the form sends nothing for the media. It shows the first entry of
    // media_ready only and links to the page where the media is set.
    Row row(client, "media");
    // What is loaded, which Configure Media sets.
    papplClientHTMLEscape(client, MediaText(client, data.media_ready[0]).c_str(), 0);
    char path[1024];
    papplPrinterGetPath(printer, "media", path, sizeof(path));
    papplClientHTMLPrintf(client, " <a class=\"btn\" href=\"%s\">%s</a>", path,
                          papplClientGetLocString(client, "Configure Media"));
}

// A picture of a page turned for an orientation, a letter on it ("?" for
// none), as the text of an SVG data URI.
std::string OrientationPicture(int orientation) {
    // Indexed from portrait in the order of the IPP values: portrait, landscape, reverse
    // landscape, reverse portrait, none. Landscape is one past portrait and gets -90, a turn to
    // the left in SVG. An orientation outside that range would read past the table.
    static const int degrees[] = {0, -90, 90, 180, 0};
    const int turn = degrees[orientation - IPP_ORIENT_PORTRAIT];
    char svg[512];
    // Each %%3c and %%3e comes out as %3c and %3e, the angle brackets as a URI spells them. The
    // SVG quotes its attributes with single quotes because the caller puts the text inside a
    // double-quoted src.
    snprintf(svg, sizeof(svg),
             "%%3csvg xmlns='http://www.w3.org/2000/svg' width='22' height='22' "
             "viewBox='0 0 22 22'%%3e%%3cg transform='rotate(%d 11 11)'%%3e%%3crect x='4' y='1' "
             "width='14' height='20' rx='2' fill='none' stroke='currentColor'/%%3e%%3ctext "
             "x='11' y='15' font-size='11' text-anchor='middle' fill='currentColor'%%3e%s"
             "%%3c/text%%3e%%3c/g%%3e%%3c/svg%%3e",
             turn, orientation == IPP_ORIENT_NONE ? "?" : "A");
    return svg;
}

void OrientationRow(pappl_client_t *client, const pappl_pr_driver_data_t &data) {
    // In the order of the IPP values from portrait to none, as the loop below indexes it; none is
    // shown as Auto.
    static const char *const names[] = {"Portrait", "Landscape", "Reverse Landscape",
                                        "Reverse Portrait", "Auto"};
    Row row(client, "orientation-requested");
    // The value sent is the number of the IPP enum, unlike the quality row, which sends keywords.
    for (int i = IPP_ORIENT_PORTRAIT; i <= IPP_ORIENT_NONE; i++)
        papplClientHTMLPrintf(client,
                              "<label class=\"image\"><input type=\"radio\" "
                              "name=\"orientation-requested\" value=\"%d\"%s> <img "
                              "src=\"data:image/svg+xml,%s\" alt=\"%s\"></label> ",
                              i, data.orient_default == i ? " checked" : "",
                              OrientationPicture(i).c_str(),
                              papplClientGetLocString(client, names[i - IPP_ORIENT_PORTRAIT]));
}

void ColorModeRow(pappl_client_t *client, const pappl_pr_driver_data_t &data) {
    Row row(client, "print-color-mode");
    // The modes are single bits, so doubling steps from one to the next, and the mask leaves only
    // those the driver supports. Automatic monochrome is left out even when it is supported.
    for (unsigned mode = PAPPL_COLOR_MODE_AUTO; mode <= PAPPL_COLOR_MODE_PROCESS_MONOCHROME;
         mode *= 2)
        if ((data.color_supported & mode) && mode != PAPPL_COLOR_MODE_AUTO_MONOCHROME)
            Radio(client, "print-color-mode", ColorModeKeyword(mode), mode == data.color_default,
                  KeywordText(client, "print-color-mode", ColorModeKeyword(mode)));
}

void QualityRow(pappl_client_t *client, const pappl_pr_driver_data_t &data) {
    Row row(client, "print-quality");
    // Draft, normal and high are consecutive IPP values. The keyword from ippEnumString serves
    // both as the value sent and as the key of the text shown.
    for (int quality = IPP_QUALITY_DRAFT; quality <= IPP_QUALITY_HIGH; quality++) {
        const char *keyword = ippEnumString("print-quality", quality);
        Radio(client, "print-quality", keyword, data.quality_default == quality,
              KeywordText(client, "print-quality", keyword));
    }
}

void DarknessRow(pappl_client_t *client, const pappl_pr_driver_data_t &data) {
    Row row(client, "print-darkness");
    papplClientHTMLPuts(client, "<select name=\"print-darkness\">");
    for (int level = 0; level < data.darkness_supported; level++) {
        // Spreads the levels evenly from 0 to 100, rounding down: 5 levels give 0, 25, 50, 75 and
        // 100, while 16 levels start 0, 6, 13. A single level would divide by zero, so WriteForm
        // calls this only for more than one.
        const int percent = 100 * level / (data.darkness_supported - 1);
        Option(client, std::to_string(percent), percent == data.darkness_configured,
               std::to_string(percent) + "%");
    }
    papplClientHTMLPuts(client, "</select>");
}

void SpeedRow(pappl_client_t *client, const pappl_pr_driver_data_t &data) {
    Row row(client, "print-speed");
    papplClientHTMLPuts(client, "<select name=\"print-speed\">");
    Option(client, "0", data.speed_default == 0, papplClientGetLocString(client, "Auto"));
    // Speeds are in hundredths of a millimetre per second, so a step of 2540 is one inch per
    // second. A range of 2540 to 7620 offers 1, 2 and 3, and the form sends those whole inches,
    // not the driver's unit.
    for (int speed = data.speed_supported[0]; speed <= data.speed_supported[1]; speed += 2540) {
        // A range that starts at 0 would otherwise list the value 0 twice, as Auto already stands
        // for it.
        if (speed <= 0)
            continue;
        char text[64];
        papplLocFormatString(papplClientGetLoc(client), text, sizeof(text),
                             speed > 2540 ? "%d inches/sec" : "%d inch/sec", speed / 2540);
        Option(client, std::to_string(speed / 2540), speed == data.speed_default, text);
    }
    papplClientHTMLPuts(client, "</select>");
}

// A row choosing one of PAPPL's flags by keyword, every flag offered.
void FlagRow(pappl_client_t *client, const char *name, unsigned current, unsigned last,
             const char *(*keyword)(unsigned)) {
    // The flags are the powers of two from 1 up to and including last, so last has to be the
    // highest flag that keyword knows: 16 gives 1, 2, 4, 8 and 16. The keyword is both the value
    // sent and the source of the text.
    Row row(client, name);
    papplClientHTMLPrintf(client, "<select name=\"%s\">", name);
    for (unsigned flag = 1; flag <= last; flag *= 2)
        Option(client, keyword(flag), flag == current, KeywordText(client, name, keyword(flag)));
    papplClientHTMLPuts(client, "</select>");
}

void ResolutionRow(pappl_client_t *client, const pappl_pr_driver_data_t &data) {
    Row row(client, "printer-resolution");
    char text[64];
    // Shown as text with no input, so the form sends no resolution. Equal values give a single
    // number, as in "300dpi", and unequal ones both, as in "600x300dpi".
    if (data.x_default == data.y_default)
        papplLocFormatString(papplClientGetLoc(client), text, sizeof(text), "%ddpi",
                             data.x_default);
    else
        papplLocFormatString(papplClientGetLoc(client), text, sizeof(text), "%dx%ddpi",
                             data.x_default, data.y_default);
    papplClientHTMLEscape(client, text, 0);
}

// A vendor attribute's row, by the syntax of what it offers.
void VendorRow(pappl_client_t *client, const char *name, ipp_t *attrs) {
    Row row(client, name);
    // The driver's attributes hold a vendor setting under two names: the one ending in -default
    // has the current value, and the one ending in -supported decides which input is written.
    const std::string defaultName = std::string(name) + "-default";
    const std::string supportedName = std::string(name) + "-supported";
    // The default is held as text whatever its syntax, so the cases below compare strings or print
    // it as it is. It stays empty when there is no such attribute.
    char value[1024] = "";
    ippAttributeString(ippFindAttribute(attrs, defaultName.c_str(), IPP_TAG_ZERO), value,
                       sizeof(value));
    ipp_attribute_t *supported = ippFindAttribute(attrs, supportedName.c_str(), IPP_TAG_ZERO);
    // A missing attribute has the tag zero in CUPS and so ends in the default case, a plain text
    // field.
    switch (ippGetValueTag(supported)) {
        case IPP_TAG_BOOLEAN:
            // A browser sends no field for a box left unchecked, so ReadFormDefaults can see that
            // state only as a missing name.
            papplClientHTMLPrintf(client, "<input type=\"checkbox\" name=\"%s\"%s>", name,
                                  strcmp(value, "true") == 0 ? " checked" : "");
            break;
        case IPP_TAG_RANGE: {
            int upper = 0;
            // Only the first range is used for the limits of the field. The browser applies them
            // as a help to the user; TakeForm checks the values sent again.
            const int lower = ippGetRange(supported, 0, &upper);
            papplClientHTMLPrintf(client,
                                  "<input type=\"number\" name=\"%s\" min=\"%d\" max=\"%d\" "
                                  "value=\"%s\">",
                                  name, lower, upper, value);
            break;
        }
        case IPP_TAG_INTEGER:
        case IPP_TAG_KEYWORD:
            papplClientHTMLPrintf(client, "<select name=\"%s\">", name);
            for (int i = 0; i < ippGetCount(supported); i++) {
                // Integers are turned into decimal text, so that one comparison with the default's
                // text serves both syntaxes.
                const std::string offered = ippGetValueTag(supported) == IPP_TAG_INTEGER
                                                ? std::to_string(ippGetInteger(supported, i))
                                                : ippGetString(supported, i, nullptr);
                Option(client, offered, offered == value,
                       KeywordText(client, name, offered.c_str()));
            }
            papplClientHTMLPuts(client, "</select>");
            break;
        default:
            papplClientHTMLPrintf(client, "<input type=\"text\" name=\"%s\" value=\"%s\">", name,
                                  value);
            break;
    }
}

void WriteForm(pappl_client_t *client, pappl_printer_t *printer) {
    pappl_pr_driver_data_t data;
    // Read after TakeForm has run, so a saved change shows up at once and a refused one leaves the
    // printer's own values on the page.
    papplPrinterGetDriverData(printer, &data);
    // The form posts to the address of this same page, where DefaultsPage handles it. This call
    // also writes the token that TakeForm has checked.
    papplClientHTMLStartForm(client, papplClientGetURI(client), false);
    papplClientHTMLPuts(client,
                        "          <table class=\"form\">\n"
                        "            <tbody>\n");
    MediaRow(client, printer, data);
    OrientationRow(client, data);
    ColorModeRow(client, data);
    QualityRow(client, data);
    if (data.darkness_supported > 1)
        DarknessRow(client, data);
    // An upper limit of 0 means there is no speed to offer, and the row is left out.
    if (data.speed_supported[1] > 0)
        SpeedRow(client, data);
    FlagRow(client, "print-content-optimize", data.content_default, PAPPL_CONTENT_TEXT_AND_GRAPHIC,
            ContentKeyword);
    FlagRow(client, "print-scaling", data.scaling_default, PAPPL_SCALING_NONE, ScalingKeyword);
    ResolutionRow(client, data);
    // Fetched once for all the vendor rows and owned here, so it is freed after the last of them.
    ipp_t *attrs = DriverAttributes(printer);
    for (int i = 0; i < data.num_vendor; i++)
        VendorRow(client, data.vendor[i], attrs);
    ippDelete(attrs);
    // The closing form tag is written by hand and ends the form that papplClientHTMLStartForm
    // opened.
    papplClientHTMLPrintf(client,
                          "              <tr><th></th><td><input type=\"submit\" "
                          "value=\"%s\"></td></tr>\n"
                          "            </tbody>\n"
                          "          </table>\n"
                          "        </form>\n",
                          papplClientGetLocString(client, "Save Changes"));
}

// The page: a form sent is taken (or refused) first, and the banner says how.
bool DefaultsPage(pappl_client_t *client, void *data) {
    auto *printer = static_cast<pappl_printer_t *>(data);
    // When this fails, PAPPL has already answered the client, so true is returned to say that the
    // request is dealt with. It comes before TakeForm, so that no change is taken from someone who
    // is not authorized.
    if (!papplClientHTMLAuthorize(client))
        return true;
    // Has to run before the header: the form is read and the defaults changed while nothing of the
    // page has been written yet.
    const std::string banner =
        papplClientGetMethod(client) == HTTP_STATE_POST ? TakeForm(client, printer) : "";
    papplClientHTMLPrinterHeader(
        client, printer, papplClientGetLocString(client, "Printing Defaults"), 0, nullptr, nullptr);
    // The banner is put in through %s and so is escaped, and must be plain text rather than
    // markup.
    if (!banner.empty())
        papplClientHTMLPrintf(client, "<div class=\"banner\">%s</div>\n", banner.c_str());
    WriteForm(client, printer);
    papplClientHTMLPrinterFooter(client);
    return true;
}

}  // namespace

void AddDefaultsPage(pappl_printer_t *printer) {
    char path[1024];
    papplPrinterGetPath(printer, "printing", path, sizeof(path));
    // The resource belongs to the system, and the printer is handed over as a bare pointer that
    // DefaultsPage casts back. It must therefore stay valid for as long as the page can be
    // requested.
    papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html", DefaultsPage,
                                   printer);
}

}  // namespace vexoapp
