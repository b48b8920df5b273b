// Shared collections. PAPPL 1.3.1 copies a printer's and a job's attributes
// into an answer with libcups 2.4's ippCopyAttribute (job-ipp.c,
// _papplJobCopyAttributesNoLock; printer-ipp.c, _papplPrinterCopyAttributesNoLock;
// printer-driver.c, papplPrinterGetDriverAttributes), which copies a collection
// (media-col-database, media-size-supported, a job's media-col) by reference,
// its count of users kept without a lock; and libcups writes a collection
// through a cursor kept in the collection itself. Two answers written at once
// then lose or repeat members: a body short of its Content-Length (its client
// waits for the rest until PAPPL gives the connection up 30 s later) or not one
// whole message.
//
// Mend: every copy of those attributes for an answer (Get-Printer-Attributes,
// Get-Printers, Get-Jobs, Get-Job-Attributes, a new job's) or for the
// application's driver attributes (DriverAttributes, driver.h) is made one at a
// time, and given collections of its own. The printer's copy is mended in
// printer_attributes.cpp, through CopyOwningCollections.
//
// Test: vexo_app_tests
// WholeAnswers.EveryAnswerIsItsContentLengthAndOneWholeMessageUnderConcurrentClients.
//
// Proof: ctest app.WithoutMend.shared_collections.* runs
// WholeAnswers.EveryAnswerIsItsContentLengthAndOneWholeMessageUnderConcurrentClients on the
// application built without this file (tests/app/CMakeLists.txt), where it fails: answers come out
// short or broken.
//
// Delete when PAPPL copies collections whole: not so up to 1.3.4; 1.4.9 and
// 1.4.10 (util.c, _papplCopyAttributes) copy collections themselves on libcups
// 2.4, to be checked against the test above first.
#include <mutex>

#include "mend.h"
#include "mends.h"

namespace vexoapp {

namespace {

// Held for every copy made from a printer's or a job's attributes, whose
// collections are then made the copy's own (the count of a shared one's users
// goes wrong too when two copies are made at once).
std::mutex g_sharedCollections;

void OwnCollections(ipp_t *ipp, ipp_attribute_t *before);

// A copy of the collection, its member collections copies too.
ipp_t *OwnCollection(ipp_t *shared) {
    ipp_t *own = ippNew();
    ippCopyAttributes(own, shared, 0, nullptr, nullptr);
    OwnCollections(own, nullptr);
    return own;
}

// Gives every collection value of the attributes after `before` (all when
// null) a copy of its own in place of the one it shares.
void OwnCollections(ipp_t *ipp, ipp_attribute_t *before) {
    bool after = !before;
    for (ipp_attribute_t *attr = ippFirstAttribute(ipp); attr; attr = ippNextAttribute(ipp)) {
        if (after && ippGetValueTag(attr) == IPP_TAG_BEGIN_COLLECTION)
            for (int i = 0; i < ippGetCount(attr); i++) {
                ipp_t *own = OwnCollection(ippGetCollection(attr, i));
                ippSetCollection(ipp, &attr, i, own);
                ippDelete(own);  // the attribute holds it
            }
        after = after || attr == before;
    }
}

}  // namespace

void CopyOwningCollections(ipp_t *ipp, const std::function<void()> &copy) {
    std::lock_guard<std::mutex> lock(g_sharedCollections);
    ipp_attribute_t *before = LastAttribute(ipp);
    copy();
    OwnCollections(ipp, before);
}

ipp_t *OwnCopy(const std::function<ipp_t *()> &copy) {
    std::lock_guard<std::mutex> lock(g_sharedCollections);
    ipp_t *attrs = copy();
    OwnCollections(attrs, nullptr);
    return attrs;
}

}  // namespace vexoapp

// A job's attributes in an answer, whose collections (media-col) are its own:
// PAPPL 1.3.1 shares those of the job (job-ipp.c, _papplJobCopyAttributesNoLock).
void _papplJobCopyAttributesNoLock(pappl_job_t *job, pappl_client_t *client, cups_array_t *ra) {
    static const auto next = vexoapp::Next<decltype(&_papplJobCopyAttributesNoLock)>(__func__);
    vexoapp::CopyOwningCollections(papplClientGetResponse(client), [&] { next(job, client, ra); });
}
