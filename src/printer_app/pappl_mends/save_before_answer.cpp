// The state saved before the answer. PAPPL 1.3.1 saves the state from its
// main loop (system.c, papplSystemRun), after the answer to a change has gone
// out: a kill just after an acknowledged setting, job or cancel lost it.
//
// Mend: papplClientRespond (client.c), through which every HTTP answer goes,
// IPP's among them (_papplClientProcessIPP sends its answer through it once
// the operation is done, holding no lock), first runs the application's save
// (SaveBeforeAcknowledging, mends.h) when the answer acknowledges a change: for
// a Print-Job's answer, the save of the job it names (job-id), the one change.
//
// Tests: vexo_app_tests Crash.KillsUnderJobsAndSettingChangesLoseNothingAcknowledged,
// State.AKillDuringABurstOfSettingChangesLeavesEveryPrinterAndDefault.
//
// Proof: ctest app.WithoutMend.save_before_answer.* runs
// Crash.KillsUnderJobsAndSettingChangesLoseNothingAcknowledged on the application built without
// this file (tests/app/CMakeLists.txt), where it fails: an acknowledged job is gone after a kill.
//
// Delete when PAPPL saves a change before it answers it: not so up to 1.3.4.
#include "mend.h"
#include "mends.h"

namespace vexoapp {

namespace {

// The save made before an answer that acknowledges a change.
struct AcknowledgedSave {
    pappl_system_t *system = nullptr;
    void (*save)(pappl_system_t *) = nullptr;
    void (*saveJob)(pappl_system_t *, pappl_job_t *) = nullptr;
} g_acknowledgedSave;

// IPP operations that change nothing the state keeps (subscriptions are not
// kept).
bool Query(ipp_op_t op) {
    static const ipp_op_t queries[] = {IPP_OP_GET_PRINTER_ATTRIBUTES,
                                       IPP_OP_GET_JOBS,
                                       IPP_OP_GET_JOB_ATTRIBUTES,
                                       IPP_OP_VALIDATE_JOB,
                                       IPP_OP_VALIDATE_DOCUMENT,
                                       IPP_OP_GET_DOCUMENTS,
                                       IPP_OP_GET_DOCUMENT_ATTRIBUTES,
                                       IPP_OP_GET_SYSTEM_ATTRIBUTES,
                                       IPP_OP_GET_PRINTERS,
                                       IPP_OP_CUPS_GET_PRINTERS,
                                       IPP_OP_CUPS_GET_DEFAULT,
                                       IPP_OP_IDENTIFY_PRINTER,
                                       IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS,
                                       IPP_OP_CREATE_JOB_SUBSCRIPTIONS,
                                       IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES,
                                       IPP_OP_GET_SUBSCRIPTIONS,
                                       IPP_OP_RENEW_SUBSCRIPTION,
                                       IPP_OP_CANCEL_SUBSCRIPTION,
                                       IPP_OP_GET_NOTIFICATIONS};
    for (ipp_op_t query : queries)
        if (op == query)
            return true;
    return false;
}

// Whether the answer about to go out tells the client of a change: the final
// answer to a POST (IPP or a web form) that is not an IPP query.
bool AcknowledgesAChange(pappl_client_t *client, http_status_t code) {
    if (code == HTTP_STATUS_CONTINUE || papplClientGetMethod(client) != HTTP_STATE_POST)
        return false;
    ipp_t *request = papplClientGetRequest(client);
    return !request || !Query(ippGetOperation(request));
}

// The job a Print-Job's answer names, null for any other answer.
pappl_job_t *PrintedJob(pappl_client_t *client) {
    ipp_t *request = papplClientGetRequest(client), *answer = papplClientGetResponse(client);
    if (!request || !answer || ippGetOperation(request) != IPP_OP_PRINT_JOB)
        return nullptr;
    ipp_attribute_t *id = ippFindAttribute(answer, "job-id", IPP_TAG_INTEGER);
    pappl_printer_t *printer = papplClientGetPrinter(client);
    return id && printer ? papplPrinterFindJob(printer, ippGetInteger(id, 0)) : nullptr;
}

}  // namespace

ipp_t *CopyJobSettings(pappl_job_t *job) {
    return OwnCopy([job] {
        JobReading reading(job);
        ipp_t *copy = ippNew();
        ippCopyAttributes(copy, reinterpret_cast<JobHead *>(job)->attrs, 0, nullptr, nullptr);
        return copy;
    });
}

void SaveBeforeAcknowledging(pappl_system_t *system, void (*save)(pappl_system_t *),
                             void (*saveJob)(pappl_system_t *, pappl_job_t *)) {
    g_acknowledgedSave = {system, save, saveJob};
}

}  // namespace vexoapp

// Every HTTP answer: one that acknowledges a change goes out once the state is
// saved.
bool papplClientRespond(pappl_client_t *client, http_status_t code, const char *coding,
                        const char *type, time_t lastModified, size_t length) {
    static const auto next = vexoapp::Next<decltype(&papplClientRespond)>(__func__);
    const vexoapp::AcknowledgedSave &save = vexoapp::g_acknowledgedSave;
    if (save.save && vexoapp::AcknowledgesAChange(client, code)) {
        if (pappl_job_t *job = vexoapp::PrintedJob(client))
            save.saveJob(save.system, job);
        else
            save.save(save.system);
    }
    return next(client, code, coding, type, lastModified, length);
}
