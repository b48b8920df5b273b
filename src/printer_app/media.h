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

// The description's name of a listed label; null for any other size.
const char *PpdNameOf(const char *pwgName);

}  // namespace vexoapp

#endif
