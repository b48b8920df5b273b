// Without shared_collections.cpp: copies made as PAPPL 1.3.1 makes them, at
// once and sharing their collections.
#include "mend.h"
#include "mends.h"

namespace vexoapp {

void CopyOwningCollections(ipp_t *, const std::function<void()> &copy) {
    copy();
}

ipp_t *OwnCopy(const std::function<ipp_t *()> &copy) {
    return copy();
}

}  // namespace vexoapp
