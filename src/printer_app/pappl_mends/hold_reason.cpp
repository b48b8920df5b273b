// A held job's reason. PAPPL 1.3.1 (job-ipp.c, _papplJobCopyStateNoLock) writes
// a job's reasons up to warnings-detected only: a job held until a time or a
// release lacks job-hold-until-specified in its answers and events, and when
// that is its one reason, job-state-reasons is left out.
//
// Mend: _papplJobCopyStateNoLock adds job-hold-until-specified to what PAPPL
// wrote.
//
// Test: vexo_app_tests App.AHeldRasterJobPrintsWhenReleased (the answer to the
// held job names its reason).
//
// Proof: ctest app.WithoutMend.hold_reason.* runs App.AHeldRasterJobPrintsWhenReleased on the
// application built without this file (tests/app/CMakeLists.txt), where it fails: the held job's
// answer lacks the reason.
//
// Delete when PAPPL writes job-hold-until-specified itself: not so up to 1.3.4.
#include "mend.h"

namespace vexoapp {

namespace {

// Adds job-hold-until-specified to the job-state-reasons of the attributes
// after `before` (all when null), or gives them one.
void AddHoldReason(ipp_t *ipp, ipp_tag_t group, ipp_attribute_t *before) {
    ipp_attribute_t *reasons = FindAfter(ipp, before, "job-state-reasons");
    if (reasons)
        ippSetString(ipp, &reasons, ippGetCount(reasons), "job-hold-until-specified");
    else
        ippAddString(ipp, group, IPP_CONST_TAG(IPP_TAG_KEYWORD), "job-state-reasons", nullptr,
                     "job-hold-until-specified");
}

}  // namespace

}  // namespace vexoapp

// A job's state in an answer or an event, job-hold-until-specified among its
// reasons when it is one.
void _papplJobCopyStateNoLock(pappl_job_t *job, ipp_tag_t group_tag, ipp_t *ipp, cups_array_t *ra) {
    static const auto next = vexoapp::Next<decltype(&_papplJobCopyStateNoLock)>(__func__);
    ipp_attribute_t *before = vexoapp::LastAttribute(ipp);
    next(job, group_tag, ipp, ra);
    if ((papplJobGetReasons(job) & PAPPL_JREASON_JOB_HOLD_UNTIL_SPECIFIED) &&
        (!ra || cupsArrayFind(ra, const_cast<char *>("job-state-reasons"))))
        vexoapp::AddHoldReason(ipp, group_tag, before);
}
