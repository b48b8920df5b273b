/*
 * Holds the table of offered labels and finds a label's ppdName in it, first by name and then by
 * exact dimensions.
 */
#include "media.h"

#include <cups/cups.h>

#include <cstring>

namespace vexoapp {

// The printer description's #media lines, in its order.
const LabelSize kLabelSizes[] = {
    {"om_w113h85_40x30mm", "w113h85"},   {"om_w136h85_48x30mm", "w136h85"},
    {"om_w136h113_48x40mm", "w136h113"}, {"om_w136h227_48x80mm", "w136h227"},
    {"om_w142h85_50x30mm", "w142h85"},   {"oe_w144h72_2x1in", "w144h72"},
};
// Counted here because the header declares the array without its bound.
const size_t kNumLabelSizes = sizeof(kLabelSizes) / sizeof(kLabelSizes[0]);
const char kDefaultLabel[] = "om_w136h85_48x30mm";
const char kCustomMinLabel[] = "custom_min_10x5mm";
const char kCustomMaxLabel[] = "custom_max_48x500mm";

const char *PpdNameOf(const char *pwgName, int width, int length) {
    for (const LabelSize &size : kLabelSizes)
        if (strcmp(size.pwgName, pwgName) == 0)
            return size.ppdName;
    // Reached only when no name matches: a differently named 4800 x 3000 label still gives
    // "w136h85". Swapped sides do not match, nor do the default zeros.
    for (const LabelSize &size : kLabelSizes) {
        const pwg_media_t *media = pwgMediaForPWG(size.pwgName);
        if (media && media->width == width && media->length == length)
            return size.ppdName;
    }
    return nullptr;
}

}  // namespace vexoapp
