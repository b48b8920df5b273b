// A job's device that cannot be opened. PAPPL 1.3.1 (job-process.c, start_job,
// through device.c, papplDeviceOpen) tries again every five seconds, holding
// its printer's lock, with the job processing and the queue held behind it.
//
// Mend: papplDeviceOpen ends the job at the first failed open, its message
// saying why (DeviceFailed, device_writing.h): the job is cancelled from a
// thread of its own, once the lock is free, and the next try sees it. That
// thread counts as one using the system (SystemThread, system_threads.h) from
// before it starts to its end, so that the server deletes no system under it
// (server.cpp). The
// device logs its errors as PAPPL's do, and keeps them for the message; the
// printer's state says "offline" until a job's device opens again.
//
// Test: vexo_app_tests Device.ADeviceThatCannotBeOpenedEndsTheJobAndTheNextJobPrints.
//
// Proof: ctest app.WithoutMend.device_open.* runs
// Device.ADeviceThatCannotBeOpenedEndsTheJobAndTheNextJobPrints on the application built without
// this file (tests/app/CMakeLists.txt), where it fails: the job stays processing.
//
// Delete when PAPPL ends a job whose device cannot be opened: not so up to
// 1.3.4.
#include <memory>
#include <string>
#include <thread>

#include "device_writing.h"
#include "mend.h"
#include "system_threads.h"

namespace vexoapp {

namespace {

// The last error a device opened on this thread reported.
thread_local std::string t_deviceError;

// The log of a job's device, which also keeps the error for the job.
void LogDeviceError(const char *message, void *system) {
    t_deviceError = message;
    papplLogDevice(message, system);
}

}  // namespace

}  // namespace vexoapp

// The device of a job (and of the web interface's status).
pappl_device_t *papplDeviceOpen(const char *uri, const char *name, pappl_deverror_cb_t errorCb,
                                void *errorData) {
    static const auto next = vexoapp::Next<decltype(&papplDeviceOpen)>(__func__);
    if (errorCb != papplLogDevice)
        return next(uri, name, errorCb, errorData);
    vexoapp::t_deviceError.clear();
    pappl_device_t *device = next(uri, name, vexoapp::LogDeviceError, errorData);
    pappl_job_t *job = vexoapp::PrintingJobOfThisThread();
    if (device || !job)
        return device;
    // The device's own report is PAPPL's, in English; the application's is said
    // in the job's language.
    const vexoapp::JobText why = vexoapp::t_deviceError.empty()
                                     ? vexoapp::JobText("its device cannot be opened")
                                     : vexoapp::JobText::Value(vexoapp::t_deviceError);
    // Counted before it starts: the job's thread may end first at a stop.
    auto counted = std::make_shared<vexoapp::SystemThread>();
    std::thread([job, why, counted] {
        vexoapp::DeviceFailed(job, why);
        papplJobCancel(job);
    }).detach();
    return nullptr;
}
