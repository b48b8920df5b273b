// The label sizes the printer application offers: the printer description's
// sizes by self-describing PWG names that keep the description's own name, and
// the range of custom labels.
#ifndef VEXO_APP_MEDIA_H
#define VEXO_APP_MEDIA_H

#include <cstddef>

namespace vexoapp {

struct LabelSize {
    const char *pwgName;  // "om_w136h85_48x30mm"
    const char *ppdName;  // "w136h85", the name the filter sees for it
};

extern const LabelSize kLabelSizes[];
extern const size_t kNumLabelSizes;
extern const char kDefaultLabel[];    // 48 x 30 mm, the description's default
extern const char kCustomMinLabel[];  // 10 x 5 mm
extern const char kCustomMaxLabel[];  // 48 x 500 mm, as wide as the head

// Every label's margins, in hundredths of a millimetre: less than a dot, but
// not zero. Clients that build their sizes from the printer's media
// (CUPS's driverless printer description) name a size without margins
// "NAME.Borderless" and its default size NAME, which then is no size at all.
constexpr int kLabelMargin = 1;

// The description's name of a listed label, found by its PWG name or, as a
// client may give only the size, by its width and length (hundredths of a
// millimetre); null for any other size.
const char *PpdNameOf(const char *pwgName, int width = 0, int length = 0);

}  // namespace vexoapp

#endif
