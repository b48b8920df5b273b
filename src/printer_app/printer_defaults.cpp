/*
 * Reads changed printer defaults from an IPP request or a web form, and tells which of them the
 * printer does not offer. Both readers write into a DefaultsChange, whose `wanted` holds the
 * driver data to be changed and whose vendor options are collected as text. The readers mostly
 * store what they are given; UnsupportedDefaults then compares `wanted` with the current data and
 * names the settings to refuse. Form numbers are the exception: a bad one is not stored, and
 * UnsupportedFormNumbers names it. The lists of names feed the log line and the message for the
 * user. The last functions deal with the requested-attributes of a request.
 */
#include "printer_defaults.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "greyscale.h"
#include "label_settings.h"

namespace vexoapp {

namespace {

// Whether the value is one of the flags in `offered`, exactly one.
bool OneOf(unsigned value, unsigned offered) {
    // A value with one bit set shares no bit with itself less one: 4 & 3 is 0, but 6 & 5 is 4, so
    // two flags together are refused. Zero, which FlagOf gives for an unknown keyword, is refused
    // too.
    return value != 0 && (value & (value - 1)) == 0 && (value & offered) == value;
}

// Every flag PAPPL 1.3.1 knows for print-content-optimize and print-scaling,
// all of which it offers for every printer.
constexpr unsigned kEveryContent = PAPPL_CONTENT_AUTO | PAPPL_CONTENT_GRAPHIC |
                                   PAPPL_CONTENT_PHOTO | PAPPL_CONTENT_TEXT |
                                   PAPPL_CONTENT_TEXT_AND_GRAPHIC;
constexpr unsigned kEveryScaling = PAPPL_SCALING_AUTO | PAPPL_SCALING_AUTO_FIT |
                                   PAPPL_SCALING_FILL | PAPPL_SCALING_FIT | PAPPL_SCALING_NONE;

// Both numbers must stand at the same index: a printer listing 203x203 and 300x300 does not offer
// 203x300.
bool ResolutionOffered(const pappl_pr_driver_data_t &current, int x, int y) {
    for (int i = 0; i < current.num_resolution; i++)
        if (current.x_resolution[i] == x && current.y_resolution[i] == y)
            return true;
    return false;
}

// A listed size by its name, or any size within the smallest and the largest
// of the listed ones (the custom range among them).
bool MediaOffered(const pappl_pr_driver_data_t &current, const pappl_media_col_t &media) {
    // Width and length are tested apart, in hundredths of a millimetre. With 5000x3000 and
    // 10000x15000 listed, 10000x3000 passes although it is not listed, and 10001x3000 does not.
    int minWidth = 0, maxWidth = 0, minLength = 0, maxLength = 0;
    for (int i = 0; i < current.num_media; i++) {
        if (strcmp(current.media[i], media.size_name) == 0)
            return true;
        const pwg_media_t *size = pwgMediaForPWG(current.media[i]);
        if (!size)
            continue;
        if (i == 0 || size->width < minWidth)
            minWidth = size->width;
        if (i == 0 || size->width > maxWidth)
            maxWidth = size->width;
        if (i == 0 || size->length < minLength)
            minLength = size->length;
        if (i == 0 || size->length > maxLength)
            maxLength = size->length;
    }
    return media.size_width >= minWidth && media.size_width <= maxWidth &&
           media.size_length >= minLength && media.size_length <= maxLength;
}

// Only the name and the dimensions count. A change of another media field alone, such as the
// source, is no change of size and is not checked.
bool SameMedia(const pappl_media_col_t &a, const pappl_media_col_t &b) {
    return strcmp(a.size_name, b.size_name) == 0 && a.size_width == b.size_width &&
           a.size_length == b.size_length;
}

// print-speed-default: none (0, the printer's own speed) or within the range.
bool SpeedOffered(const pappl_pr_driver_data_t &current, int speed) {
    return speed == 0 ||
           (speed >= current.speed_supported[0] && speed <= current.speed_supported[1]);
}

}  // namespace

// A setting is named only when it differs from the current one and is not offered, so a current
// value outside the offer does not block a change of something else. The vendor options are not
// compared with current values: each one given is checked.
std::vector<std::string> UnsupportedDefaults(const pappl_pr_driver_data_t &current,
                                             const pappl_pr_driver_data_t &wanted, int numVendor,
                                             const cups_option_t *vendor) {
    std::vector<std::string> unsupported;
    auto check = [&](bool changed, bool offered, const char *name) {
        if (changed && !offered)
            unsupported.push_back(name);
    };
    // PAPPL stores any number a client sends as orientation and quality, beyond
    // the enums' values: they are read as the numbers they are.
    const int orientation = HeaderNumber(wanted.orient_default);
    check(orientation != HeaderNumber(current.orient_default),
          orientation >= IPP_ORIENT_PORTRAIT && orientation <= IPP_ORIENT_NONE,
          "orientation-requested-default");
    check(wanted.color_default != current.color_default,
          OneOf(wanted.color_default, current.color_supported), "print-color-mode-default");
    check(wanted.content_default != current.content_default,
          OneOf(wanted.content_default, kEveryContent), "print-content-optimize-default");
    const int quality = HeaderNumber(wanted.quality_default);
    check(quality != HeaderNumber(current.quality_default),
          quality >= IPP_QUALITY_DRAFT && quality <= IPP_QUALITY_HIGH, "print-quality-default");
    check(wanted.scaling_default != current.scaling_default,
          OneOf(wanted.scaling_default, kEveryScaling), "print-scaling-default");
    check(wanted.sides_default != current.sides_default,
          OneOf(wanted.sides_default, current.sides_supported), "sides-default");
    // The two directions are one setting to the client, so a change in either has the pair checked
    // and at most one name reported.
    check(wanted.x_default != current.x_default || wanted.y_default != current.y_default,
          ResolutionOffered(current, wanted.x_default, wanted.y_default),
          "printer-resolution-default");
    check(!SameMedia(wanted.media_default, current.media_default),
          MediaOffered(current, wanted.media_default), "media-col-default");
    check(wanted.speed_default != current.speed_default,
          SpeedOffered(current, wanted.speed_default), "print-speed-default");
    // print-darkness moves the configured darkness (0 to 100) up or down.
    check(wanted.darkness_default != current.darkness_default,
          current.darkness_supported > 0 && wanted.darkness_default >= -100 &&
              wanted.darkness_default <= 100,
          "print-darkness-default");
    // Unlike print-darkness-default this is an absolute level, so it has no negative range. A
    // printer with darkness_supported 0 refuses a change of either.
    check(wanted.darkness_configured != current.darkness_configured,
          current.darkness_supported > 0 && wanted.darkness_configured >= 0 &&
              wanted.darkness_configured <= 100,
          "printer-darkness-configured");
    check(wanted.mode_configured != current.mode_configured,
          OneOf(wanted.mode_configured, current.mode_supported), "label-mode-configured");
    check(wanted.tear_offset_configured != current.tear_offset_configured,
          wanted.tear_offset_configured >= current.tear_offset_supported[0] &&
              wanted.tear_offset_configured <= current.tear_offset_supported[1],
          "label-tear-offset-configured");
    // Vendor options are stored under their bare names; the suffix gives them the form of the
    // other names in the list, which SettingOf takes off again.
    for (int i = 0; i < numVendor; i++)
        if (!VendorValueSupported(vendor[i].name, vendor[i].value))
            unsupported.push_back(std::string(vendor[i].name) + "-default");
    return unsupported;
}

namespace {

// Keywords of PAPPL's flags, for the defaults given by keyword.
struct Keyword {
    const char *name;
    unsigned value;
};

// The tables are read both ways, by FlagOf from keyword to flag and by KeywordOf back. A keyword
// missing here reads as 0 and is refused as not offered.
constexpr Keyword kColorModes[] = {{"auto", PAPPL_COLOR_MODE_AUTO},
                                   {"auto-monochrome", PAPPL_COLOR_MODE_AUTO_MONOCHROME},
                                   {"bi-level", PAPPL_COLOR_MODE_BI_LEVEL},
                                   {"color", PAPPL_COLOR_MODE_COLOR},
                                   {"monochrome", PAPPL_COLOR_MODE_MONOCHROME},
                                   {"process-monochrome", PAPPL_COLOR_MODE_PROCESS_MONOCHROME}};
constexpr Keyword kContents[] = {{"auto", PAPPL_CONTENT_AUTO},
                                 {"graphic", PAPPL_CONTENT_GRAPHIC},
                                 {"photo", PAPPL_CONTENT_PHOTO},
                                 {"text", PAPPL_CONTENT_TEXT},
                                 {"text-and-graphic", PAPPL_CONTENT_TEXT_AND_GRAPHIC}};
constexpr Keyword kScalings[] = {{"auto", PAPPL_SCALING_AUTO},
                                 {"auto-fit", PAPPL_SCALING_AUTO_FIT},
                                 {"fill", PAPPL_SCALING_FILL},
                                 {"fit", PAPPL_SCALING_FIT},
                                 {"none", PAPPL_SCALING_NONE}};
constexpr Keyword kSides[] = {{"one-sided", PAPPL_SIDES_ONE_SIDED},
                              {"two-sided-long-edge", PAPPL_SIDES_TWO_SIDED_LONG_EDGE},
                              {"two-sided-short-edge", PAPPL_SIDES_TWO_SIDED_SHORT_EDGE}};
constexpr Keyword kLabelModes[] = {{"applicator", PAPPL_LABEL_MODE_APPLICATOR},
                                   {"cutter", PAPPL_LABEL_MODE_CUTTER},
                                   {"cutter-delayed", PAPPL_LABEL_MODE_CUTTER_DELAYED},
                                   {"kiosk", PAPPL_LABEL_MODE_KIOSK},
                                   {"peel-off", PAPPL_LABEL_MODE_PEEL_OFF},
                                   {"peel-off-prepeel", PAPPL_LABEL_MODE_PEEL_OFF_PREPEEL},
                                   {"rewind", PAPPL_LABEL_MODE_REWIND},
                                   {"rfid", PAPPL_LABEL_MODE_RFID},
                                   {"tear-off", PAPPL_LABEL_MODE_TEAR_OFF}};

// Gives 0 for a null or unknown name, a value OneOf does not accept. A misspelt keyword thus
// reaches UnsupportedDefaults as a change to be refused instead of being dropped here.
template <size_t N>
unsigned FlagOf(const Keyword (&keywords)[N], const char *name) {
    for (const Keyword &keyword : keywords)
        if (name && strcmp(keyword.name, name) == 0)
            return keyword.value;
    return 0;
}

// The value must equal one flag exactly: 0 or several flags together give "".
template <size_t N>
const char *KeywordOf(const Keyword (&keywords)[N], unsigned value) {
    for (const Keyword &keyword : keywords)
        if (keyword.value == value)
            return keyword.name;
    return "";
}

// The size a media default names (an unknown name changes nothing, as in
// PAPPL).
void SetMediaSize(pappl_media_col_t &media, const pwg_media_t *size) {
    if (!size)
        return;
    // Just the name and the dimensions are replaced; the source, type and margins of the media
    // stay as they were. snprintf cuts a long name to the field and ends it with a zero.
    snprintf(media.size_name, sizeof(media.size_name), "%s", size->pwg);
    media.size_width = size->width;
    media.size_length = size->length;
}

// media-col-default's size: its media-size-name, else its media-size.
void ReadMediaCol(ipp_t *col, pappl_media_col_t &media) {
    const char *name =
        ippGetString(ippFindAttribute(col, "media-size-name", IPP_TAG_ZERO), 0, nullptr);
    // A name takes precedence even when it is unknown: the size is then left unchanged and
    // media-size is not tried.
    if (name) {
        SetMediaSize(media, pwgMediaForPWG(name));
        return;
    }
    // libcups passes null through these calls, so a missing media-size ends with x and y null and
    // changes nothing.
    ipp_t *size =
        ippGetCollection(ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION), 0);
    ipp_attribute_t *x = ippFindAttribute(size, "x-dimension", IPP_TAG_INTEGER);
    ipp_attribute_t *y = ippFindAttribute(size, "y-dimension", IPP_TAG_INTEGER);
    // Both dimensions are needed. They are in hundredths of a millimetre, as pwgMediaForSize
    // expects: 10000 and 15000 are 100 by 150 mm.
    if (x && y)
        SetMediaSize(media, pwgMediaForSize(ippGetInteger(x, 0), ippGetInteger(y, 0)));
}

// A default given as an integer or an enum, by its IPP name.
bool ReadNumberDefault(const std::string &name, int value, pappl_pr_driver_data_t &wanted) {
    // The result tells whether the name is known, not whether the value is good. Values are stored
    // unchecked, and UnsupportedDefaults judges them later against the current data.
    if (name == "orientation-requested-default")
        wanted.orient_default = ipp_orient_t(value);
    else if (name == "print-darkness-default")
        wanted.darkness_default = value;
    else if (name == "print-quality-default")
        wanted.quality_default = ipp_quality_t(value);
    else if (name == "print-speed-default")
        wanted.speed_default = value;
    else if (name == "printer-darkness-configured")
        wanted.darkness_configured = value;
    else if (name == "label-tear-offset-configured")
        wanted.tear_offset_configured = value;
    else
        return false;
    return true;
}

// A default given as a keyword, by its IPP name.
bool ReadKeywordDefault(const std::string &name, const char *value,
                        pappl_pr_driver_data_t &wanted) {
    // As in ReadNumberDefault, true means that the name is known. An unknown keyword is stored as
    // 0 to be refused later, whereas an unknown media name leaves the size alone and so is not
    // reported.
    if (name == "print-color-mode-default")
        wanted.color_default = pappl_color_mode_t(FlagOf(kColorModes, value));
    else if (name == "print-content-optimize-default")
        wanted.content_default = pappl_content_t(FlagOf(kContents, value));
    else if (name == "print-scaling-default")
        wanted.scaling_default = pappl_scaling_t(FlagOf(kScalings, value));
    else if (name == "sides-default")
        wanted.sides_default = pappl_sides_t(FlagOf(kSides, value));
    else if (name == "label-mode-configured")
        wanted.mode_configured = pappl_label_mode_t(FlagOf(kLabelModes, value));
    else if (name == "media-default")
        SetMediaSize(wanted.media_default, pwgMediaForPWG(value));
    else
        return false;
    return true;
}

// A vendor attribute's default, by its IPP name ("NAME-default"), as its
// value's text.
void ReadVendorDefault(const std::string &name, ipp_attribute_t *attr, DefaultsChange &change) {
    // A name that belongs to none of the driver's vendor attributes matches nothing here and is
    // ignored.
    for (int i = 0; i < change.wanted.num_vendor; i++) {
        if (name != std::string(change.wanted.vendor[i]) + "-default")
            continue;
        char value[1024];
        // Makes text of a value of whatever type, such as "true" for a boolean or "5" for an
        // integer, so that vendor values from requests and forms can be checked alike.
        ippAttributeString(attr, value, sizeof(value));
        // cupsAddOption copies the strings, replaces an earlier option of the same name and may
        // move the array, so both the count and the pointer in `change` must be updated.
        change.numVendor =
            cupsAddOption(change.wanted.vendor[i], value, change.numVendor, &change.vendor);
    }
}

}  // namespace

void ReadRequestDefaults(ipp_t *request, DefaultsChange &change) {
    pappl_pr_driver_data_t &wanted = change.wanted;
    // The walk keeps its position inside `request`. A search in the same message within this loop
    // would move that position; ReadMediaCol searches only the collection, which has its own.
    for (ipp_attribute_t *attr = ippFirstAttribute(request); attr;
         attr = ippNextAttribute(request)) {
        // Operation attributes are not defaults, and the separators between groups have no name,
        // which must be ruled out before a string is made of it.
        if (ippGetGroupTag(attr) != IPP_TAG_PRINTER || !ippGetName(attr))
            continue;
        const std::string name = ippGetName(attr);
        const ipp_tag_t tag = ippGetValueTag(attr);
        if (tag == IPP_TAG_INTEGER || tag == IPP_TAG_ENUM) {
            // An integer with an unknown name does not end here: it falls through to
            // ReadVendorDefault below, as a keyword does, since vendor attributes can have these
            // types as well.
            if (ReadNumberDefault(name, ippGetInteger(attr, 0), wanted))
                continue;
        } else if (tag == IPP_TAG_KEYWORD) {
            if (ReadKeywordDefault(name, ippGetString(attr, 0, nullptr), wanted))
                continue;
        } else if (tag == IPP_TAG_RESOLUTION && name == "printer-resolution-default") {
            ipp_res_t units;
            wanted.x_default = ippGetResolution(attr, 0, &wanted.y_default, &units);
            continue;
        } else if (tag == IPP_TAG_BEGIN_COLLECTION && name == "media-col-default") {
            ReadMediaCol(ippGetCollection(attr, 0), wanted.media_default);
            continue;
        }
        // Reached by what the branches above did not take, booleans among it.
        ReadVendorDefault(name, attr, change);
    }
}

// Fields missing from the form leave `wanted` as it is, apart from boolean vendor attributes,
// whose absence means false.
void ReadFormDefaults(int count, cups_option_t *form, ipp_t *driverAttrs, DefaultsChange &change) {
    pappl_pr_driver_data_t &wanted = change.wanted;
    // Numbers refused here are not stored, so UnsupportedDefaults does not see them. They are
    // reported through UnsupportedFormNumbers, which a caller has to ask as well.
    const std::vector<std::string> wrong = UnsupportedFormNumbers(count, form);
    // Looks a field up by its form name but its refusal by the setting's name, as the list holds
    // the latter. *value is written only when the result is true, so one variable can serve the
    // three fields.
    const auto number = [&](const char *field, const char *name, int *value) {
        const char *text = cupsGetOption(field, count, form);
        bool refused = false;
        for (const std::string &refusedName : wrong)
            refused = refused || refusedName == name;
        if (text && !refused)
            *value = atoi(text);
        return text && !refused;
    };
    int value = 0;
    if (number("orientation-requested", "orientation-requested-default", &value))
        wanted.orient_default = ipp_orient_t(value);
    // The form's print-darkness is the printer's own level from 0 to 100, not the shift that
    // print-darkness-default holds, so it goes to darkness_configured.
    if (number("print-darkness", "printer-darkness-configured", &value))
        wanted.darkness_configured = value;
    // The form gives inches per second and the driver data holds hundredths of a millimetre per
    // second: 4 becomes 10160. 0 stays 0, the printer's own speed.
    if (number("print-speed", "print-speed-default", &value))
        wanted.speed_default = value * 2540;
    // Maps the form's field names to the IPP names ReadKeywordDefault knows, so that a keyword
    // from a form is read and refused just as one from a request.
    const struct {
        const char *field;
        const char *name;
    } keywords[] = {{"print-color-mode", "print-color-mode-default"},
                    {"print-content-optimize", "print-content-optimize-default"},
                    {"print-scaling", "print-scaling-default"},
                    {"sides", "sides-default"}};
    for (const auto &keyword : keywords)
        if (const char *text = cupsGetOption(keyword.field, count, form))
            ReadKeywordDefault(keyword.name, text, wanted);
    // Takes a keyword or a number. A text it does not know gives -1, which is outside the range
    // UnsupportedDefaults accepts.
    if (const char *quality = cupsGetOption("print-quality", count, form))
        wanted.quality_default = ipp_quality_t(ippEnumValue("print-quality", quality));
    // "203x300dpi" fills both directions. "300dpi" stops at the missing x after one number, and
    // that number is then used for both.
    if (const char *resolution = cupsGetOption("printer-resolution", count, form))
        if (sscanf(resolution, "%dx%ddpi", &wanted.x_default, &wanted.y_default) == 1)
            wanted.y_default = wanted.x_default;
    // The source and media_ready arrays share their index, so choosing a source makes the media
    // loaded there the default, with all its fields. A source that is not listed changes nothing.
    if (const char *source = cupsGetOption("media-source", count, form))
        for (int i = 0; i < wanted.num_source; i++)
            if (strcmp(source, wanted.source[i]) == 0)
                wanted.media_default = wanted.media_ready[i];
    for (int i = 0; i < wanted.num_vendor; i++) {
        const std::string supported = std::string(wanted.vendor[i]) + "-supported";
        const char *given = cupsGetOption(wanted.vendor[i], count, form);
        // A browser sends nothing for a checkbox that is not ticked, so a missing boolean has to
        // be read as "false", or it could not be switched off. The type of the driver's
        // "-supported" attribute tells which ones are boolean; others that are missing stay unset.
        if (!given && ippFindAttribute(driverAttrs, supported.c_str(), IPP_TAG_BOOLEAN))
            given = "false";
        if (given)
            change.numVendor =
                cupsAddOption(wanted.vendor[i], given, change.numVendor, &change.vendor);
    }
}

// The keyword points into a constant table, so it needs no freeing. A mode that is not exactly one
// known flag gives "".
const char *ColorModeKeyword(unsigned mode) {
    return KeywordOf(kColorModes, mode);
}

const char *ContentKeyword(unsigned content) {
    return KeywordOf(kContents, content);
}

const char *ScalingKeyword(unsigned scaling) {
    return KeywordOf(kScalings, scaling);
}

// Works on the text, before any conversion, because a number that atoi would cut short or overflow
// on could look valid afterwards. A field that is not in the form is not refused.
std::vector<std::string> UnsupportedFormNumbers(int count, const cups_option_t *form) {
    static const struct {
        const char *field;
        int lowest, highest;
        const char *name;
    } numbers[] = {
        {"orientation-requested", IPP_ORIENT_PORTRAIT, IPP_ORIENT_NONE,
         "orientation-requested-default"},
        {"print-darkness", 0, 100, "printer-darkness-configured"},  // percent
        {"print-speed", 0, kSpeedLevels, "print-speed-default"},    // inches/sec, 0 the printer's
    };
    std::vector<std::string> unsupported;
    for (const auto &number : numbers) {
        // The cast serves libcups' non-const parameter; the lookup only reads the options.
        const char *value = cupsGetOption(number.field, count, const_cast<cups_option_t *>(form));
        if (!value)
            continue;
        char *end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
        // refuse a good number.
        errno = 0;
        const long given = strtol(value, &end, 10);
        // The whole text must be a number: "" and "50%" are refused, and so is "101" for
        // print-darkness, while "100" passes.
        if (!*value || *end || errno == ERANGE || given < number.lowest || given > number.highest)
            unsupported.push_back(number.name);
    }
    return unsupported;
}

namespace {

// The name the web interface shows a setting by: "name" for "name-default"
// and "name-configured", and the darkness by its job attribute's name.
std::string SettingOf(const std::string &name) {
    // Cutting at the last hyphen makes "print-speed" of "print-speed-default" and
    // "label-tear-offset" of "label-tear-offset-configured". The darkness needs its own case, as
    // the cut would leave "printer-darkness".
    if (name == "printer-darkness-configured")
        return "print-darkness";
    return name.substr(0, name.rfind('-'));
}

bool IsVendorAttr(const std::string &setting) {
    for (const char *name : kVendorAttrs)
        if (setting == name)
            return true;
    return false;
}

}  // namespace

void LogRefusedDefaults(pappl_printer_t *printer, const std::vector<std::string> &unsupported) {
    std::string list;
    for (const std::string &name : unsupported)
        list += (list.empty() ? "" : ", ") + name;
    // The names go in as an argument, not as the format, so a percent sign in one is printed as it
    // is.
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Defaults not changed, not supported: %s",
                    list.c_str());
}

// Expects at least one name, as the sentence ends with the list. Each setting is shown through
// `localize`, in the order of `unsupported`.
std::string NotSavedMessage(const std::vector<std::string> &unsupported, ipp_t *driverAttrs,
                            const std::function<std::string(const char *)> &localize) {
    std::string list;
    for (const std::string &name : unsupported) {
        const std::string setting = SettingOf(name);
        list += (list.empty() ? "" : ", ") + localize(setting.c_str());
        // A vendor attribute's range, in its own units: PAPPL's own settings
        // are chosen from lists.
        const std::string offered = setting + "-supported";
        int upper = 0;
        ipp_attribute_t *range = ippFindAttribute(driverAttrs, offered.c_str(), IPP_TAG_RANGE);
        // A range of 0 to 15 adds " (0 to 15)" after the name. One of PAPPL's own settings gets no
        // range even if the driver's attributes hold one, because the units there may differ from
        // what the user typed.
        if (range && IsVendorAttr(setting)) {
            const int lower = ippGetRange(range, 0, &upper);
            list += " (" + std::to_string(lower) + " to " + std::to_string(upper) + ")";
        }
    }
    return "Not saved: the printer does not offer the value given for " + list + ".";
}

// True only for "all" together with at least one more value. A lone "all" gives false, as does a
// request without the attribute, whose count is 0.
bool AllAmongOthers(ipp_t *request) {
    ipp_attribute_t *requested = ippFindAttribute(request, "requested-attributes", IPP_TAG_KEYWORD);
    if (ippGetCount(requested) < 2)
        return false;
    for (int i = 0; i < ippGetCount(requested); i++)
        if (strcmp(ippGetString(requested, i, nullptr), "all") == 0)
            return true;
    return false;
}

namespace {

// The comparison of EveryName's list: every name is found (equal to its one
// element) but media-col-database when it was not asked for (data is null).
int FoundUnlessUnasked(void *name, void *, void *data) {
    // Being a comparison, it returns 1 for "not equal": with null data media-col-database is not
    // found, and any other name gives 0 and is found.
    return !data && strcmp(static_cast<const char *>(name), "media-col-database") == 0;
}

// Tells whether the name itself is in the list; "all" does not count as asking for it. A missing
// attribute gives false.
bool AskedByName(ipp_t *request, const char *name) {
    ipp_attribute_t *requested = ippFindAttribute(request, "requested-attributes", IPP_TAG_KEYWORD);
    return ippContainsString(requested, name) != 0;
}

}  // namespace

// The array keeps the pointers it is given, hence the static strings, which outlive the call.
// `asked` is only tested for null, so its text does not matter. The list must keep its single
// element: the comparison gives no real order, so a second one could not be placed or found
// properly. Each call makes a new array for the caller.
cups_array_t *EveryName(ipp_t *request) {
    static char asked[] = "asked";
    cups_array_t *names = cupsArrayNew(
        FoundUnlessUnasked, AskedByName(request, "media-col-database") ? asked : nullptr);
    static char all[] = "all";
    cupsArrayAdd(names, all);
    return names;
}

}  // namespace vexoapp
