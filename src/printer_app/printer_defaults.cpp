/*
 * Finds the defaults a client sent that the printer does not offer and words the refusal.
 * UnsupportedDefaults compares new driver data with the current, UnsupportedFormNumbers reads a
 * form's raw text, and both return IPP names ending in "-default" or "-configured".
 * NotSavedMessage takes such names, cuts the ending off and joins the localized settings into one
 * sentence. Apart from that, AllAmongOthers and EveryName deal with requests for attributes: the
 * first recognizes "all" among several names, the second builds the list that lets every name
 * through.
 */
#include "printer_defaults.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "greyscale.h"
#include "label_settings.h"

namespace vexoapp {

namespace {

// Whether the value is one of the flags in `offered`, exactly one.
bool OneOf(unsigned value, unsigned offered) {
    // Clearing the lowest set bit leaves 0 only when one bit was set: 4 & 3 is 0, but 6 & 5 is 4,
    // so 6 is refused even if both its flags are offered. A value of 0 is refused too.
    return value != 0 && (value & (value - 1)) == 0 && (value & offered) == value;
}

// Every flag PAPPL 1.3.1 knows for print-content-optimize and print-scaling,
// all of which it offers for every printer.
constexpr unsigned kEveryContent = PAPPL_CONTENT_AUTO | PAPPL_CONTENT_GRAPHIC |
                                   PAPPL_CONTENT_PHOTO | PAPPL_CONTENT_TEXT |
                                   PAPPL_CONTENT_TEXT_AND_GRAPHIC;
constexpr unsigned kEveryScaling = PAPPL_SCALING_AUTO | PAPPL_SCALING_AUTO_FIT |
                                   PAPPL_SCALING_FILL | PAPPL_SCALING_FIT | PAPPL_SCALING_NONE;

// The two numbers must match in the same entry: with 203x203 and 300x300 listed, 203x300 is not
// offered.
bool ResolutionOffered(const pappl_pr_driver_data_t &current, int x, int y) {
    for (int i = 0; i < current.num_resolution; i++)
        if (current.x_resolution[i] == x && current.y_resolution[i] == y)
            return true;
    return false;
}

// A listed size by its name, or any size within the smallest and the largest
// of the listed ones (the custom range among them).
bool MediaOffered(const pappl_pr_driver_data_t &current, const pappl_media_col_t &media) {
    // Width and length are bounded separately, in hundredths of a millimetre. With 2540x2540 and
    // 10160x15240 listed, an unlisted 5000x3000 lies within both ranges and is taken, while
    // 12000x3000 is too wide.
    int minWidth = 0, maxWidth = 0, minLength = 0, maxLength = 0;
    for (int i = 0; i < current.num_media; i++) {
        // A listed name is enough by itself; the dimensions sent along with it are not looked at.
        if (strcmp(current.media[i], media.size_name) == 0)
            return true;
        const pwg_media_t *size = pwgMediaForPWG(current.media[i]);
        // A name libcups cannot turn into a size adds nothing to the bounds.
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

// Only the name and the two dimensions count as a change; media that differ in another field alone
// are the same here and so are not checked against the list.
bool SameMedia(const pappl_media_col_t &a, const pappl_media_col_t &b) {
    return strcmp(a.size_name, b.size_name) == 0 && a.size_width == b.size_width &&
           a.size_length == b.size_length;
}

// print-speed-default: none (0, the printer's own speed) or within the range.
bool SpeedOffered(const pappl_pr_driver_data_t &current, int speed) {
    // The 0 is let through first because it may lie below the lowest supported speed.
    return speed == 0 ||
           (speed >= current.speed_supported[0] && speed <= current.speed_supported[1]);
}

}  // namespace

std::vector<std::string> UnsupportedDefaults(const pappl_pr_driver_data_t &current,
                                             const pappl_pr_driver_data_t &wanted, int numVendor,
                                             const cups_option_t *vendor) {
    std::vector<std::string> unsupported;
    // Only a changed value can be reported, so a default that is already stored never blocks a
    // change to another one. Both conditions are worked out before the call, and the names come
    // out in the order of the checks below.
    auto check = [&](bool changed, bool offered, const char *name) {
        if (changed && !offered)
            unsupported.push_back(name);
    };
    // PAPPL stores any number a client sends as orientation and quality, beyond
    // the enums' values: they are read as the numbers they are.
    const int orientation = HeaderNumber(wanted.orient_default);
    // The enum's values run without a gap from 3 (portrait) to 7 (none), so a range test is
    // enough; 8 or 0 is refused.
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
    // A change on either axis has the whole pair checked, since resolutions are offered as pairs.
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
    // Unlike the default above, this is an absolute level and cannot be negative. Where
    // darkness_supported is 0, a change to either of the two is refused.
    check(wanted.darkness_configured != current.darkness_configured,
          current.darkness_supported > 0 && wanted.darkness_configured >= 0 &&
              wanted.darkness_configured <= 100,
          "printer-darkness-configured");
    check(wanted.mode_configured != current.mode_configured,
          OneOf(wanted.mode_configured, current.mode_supported), "label-mode-configured");
    // Both ends of the range are themselves allowed.
    check(wanted.tear_offset_configured != current.tear_offset_configured,
          wanted.tear_offset_configured >= current.tear_offset_supported[0] &&
              wanted.tear_offset_configured <= current.tear_offset_supported[1],
          "label-tear-offset-configured");
    // The vendor options come as text without current values to compare with, so they are checked
    // whether they changed or not. The ending is added so that SettingOf can cut it off again.
    for (int i = 0; i < numVendor; i++)
        if (!VendorValueSupported(vendor[i].name, vendor[i].value))
            unsupported.push_back(std::string(vendor[i].name) + "-default");
    return unsupported;
}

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
        // The cast is there for the type of cupsGetOption's parameter. A field the form did not
        // send gives null and is passed over: not sent is not wrong.
        const char *value = cupsGetOption(number.field, count, const_cast<cups_option_t *>(form));
        if (!value)
            continue;
        char *end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
        // otherwise refuse a good number.
        errno = 0;
        const long given = strtol(value, &end, 10);
        // An empty field is caught by its first character, "12abc" by the text left at end, and a
        // number too large for long by errno. The range is compared as long, before any narrowing
        // to int could wrap a large number into it.
        if (!*value || *end || errno == ERANGE || given < number.lowest || given > number.highest)
            unsupported.push_back(number.name);
    }
    return unsupported;
}

namespace {

// The name the web interface shows a setting by: "name" for "name-default"
// and "name-configured", and the darkness by its job attribute's name.
std::string SettingOf(const std::string &name) {
    if (name == "printer-darkness-configured")
        return "print-darkness";
    // Cuts from the last hyphen on: "label-tear-offset-configured" becomes "label-tear-offset". A
    // name without a hyphen is returned whole.
    return name.substr(0, name.rfind('-'));
}

bool IsVendorAttr(const std::string &setting) {
    for (const char *name : kVendorAttrs)
        if (setting == name)
            return true;
    return false;
}

}  // namespace

std::string NotSavedMessage(const std::vector<std::string> &unsupported, ipp_t *driverAttrs,
                            const std::function<std::string(const char *)> &localize) {
    // The names must not be empty, or the sentence names no setting.
    std::string list;
    for (const std::string &name : unsupported) {
        const std::string setting = SettingOf(name);
        list += (list.empty() ? "" : ", ") + localize(setting.c_str());
        // A vendor attribute's range, in its own units: PAPPL's own settings
        // are chosen from lists.
        const std::string offered = setting + "-supported";
        int upper = 0;
        // Asking for the range type gives null for a "-supported" attribute of another type, and
        // the setting is then named without numbers.
        ipp_attribute_t *range = ippFindAttribute(driverAttrs, offered.c_str(), IPP_TAG_RANGE);
        if (range && IsVendorAttr(setting)) {
            const int lower = ippGetRange(range, 0, &upper);
            list += " (" + std::to_string(lower) + " to " + std::to_string(upper) + ")";
        }
    }
    return "Not saved: the printer does not offer the value given for " + list + ".";
}

bool AllAmongOthers(ipp_t *request) {
    ipp_attribute_t *requested = ippFindAttribute(request, "requested-attributes", IPP_TAG_KEYWORD);
    // A missing attribute counts 0 values, so it ends here as well. "all" on its own also gives
    // false, because it is not among other names.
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
    // An array's comparison returns 0 for equal, so false means found. The only name that can
    // differ is media-col-database, and only while data is null.
    return !data && strcmp(static_cast<const char *>(name), "media-col-database") == 0;
}

bool AskedByName(ipp_t *request, const char *name) {
    ipp_attribute_t *requested = ippFindAttribute(request, "requested-attributes", IPP_TAG_KEYWORD);
    // A request without the attribute contains no name, so the answer is false.
    return ippContainsString(requested, name) != 0;
}

}  // namespace

cups_array_t *EveryName(ipp_t *request) {
    // The array hands this pointer to each comparison as data, after this function has returned,
    // so it must be static. Only whether it is null matters, not its text.
    static char asked[] = "asked";
    cups_array_t *names = cupsArrayNew(
        FoundUnlessUnasked, AskedByName(request, "media-col-database") ? asked : nullptr);
    static char all[] = "all";
    // The array was made without a copy function and keeps the pointer itself, so this text is
    // static too. One element is needed, as a search in an empty array finds nothing.
    cupsArrayAdd(names, all);
    return names;
}

}  // namespace vexoapp
